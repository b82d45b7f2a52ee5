/*
 * Registers the program's resources first, since the builder reads the layout from them.
 */
#include "layout.h"

#include "resources.h"

namespace velnara::ui {

Layout::Layout(std::string file) : file_(std::move(file)) {
  RegisterResources();
  builder_ = Gtk::Builder::create_from_resource(std::string(kResourcePrefix) + file_);
}

}  // namespace velnara::ui

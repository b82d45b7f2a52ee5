// Windows built from their layouts in the program's resources.
#pragma once

#include <gtkmm.h>

#include <string>

#include "skin.h"

namespace velnara::ui {

// Loads `file` (a GtkBuilder layout) and constructs its window `id` as
// `Window`, whose constructor takes the builder. The skin is in place before
// any window exists.
template <typename Window>
Window* CreateFromLayout(const std::string& file, const char* id) {
  InstallSkin();
  auto builder = Gtk::Builder::create_from_resource(std::string(kResourcePrefix) + file);
  Window* window = nullptr;
  builder->get_widget_derived(id, window);
  return window;
}

}  // namespace velnara::ui

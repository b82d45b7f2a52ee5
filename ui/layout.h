// Windows built from their GtkBuilder layouts in the program's resources,
// every object looked up by its id checked.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <utility>

#include "error.h"
#include "translation.h"

namespace velnara::ui {

// A layout file without an object that the code looks up: a fault of the
// build, named with the id and the file.
class LayoutError : public velnara::Error {
 public:
  LayoutError(const std::string& id, const std::string& file)
      : Error(Fill(Tr("No \"{}\" object in {}"), {id, file})) {}
};

class Layout {
 public:
  // Loads `file` from the program's resources.
  explicit Layout(std::string file);

  const std::string& file() const { return file_; }
  const Glib::RefPtr<Gtk::Builder>& builder() const { return builder_; }

  // The object `id`, of type `Widget`; throws LayoutError when the layout has
  // no such object or it is of another kind.
  template <typename Widget>
  Widget& Get(const char* id) const {
    Widget* widget = nullptr;
    if (Has(id)) builder_->get_widget(id, widget);
    if (widget == nullptr) throw LayoutError(id, file_);
    return *widget;
  }

  // Constructs the window `id` as `Window`, whose constructor takes the C
  // object, the builder, this layout and `args`.
  template <typename Window, typename... Args>
  std::unique_ptr<Window> CreateWindow(const char* id, Args&&... args) const {
    Window* window = nullptr;
    if (Has(id)) {
      builder_->get_widget_derived(id, window, *this, std::forward<Args>(args)...);
    }
    if (window == nullptr) throw LayoutError(id, file_);
    return std::unique_ptr<Window>(window);
  }

 private:
  // Asked of the C object: a C++ wrapper made here would stand in the way of
  // a derived one.
  bool Has(const char* id) const { return gtk_builder_get_object(builder_->gobj(), id) != nullptr; }

  std::string file_;
  Glib::RefPtr<Gtk::Builder> builder_;
};

}  // namespace velnara::ui

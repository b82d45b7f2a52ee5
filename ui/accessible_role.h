// What a screen reader says a widget is, where the toolkit's own guess says
// nothing (a drawing, a filler, a window that is a notice).
#pragma once

#include <gtkmm.h>

namespace velnara::ui {

inline void SetAccessibleRole(Gtk::Widget& widget, AtkRole role, const char* name = nullptr,
                              const char* description = nullptr) {
  AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
  atk_object_set_role(accessible, role);
  if (name != nullptr) atk_object_set_name(accessible, name);
  if (description != nullptr) atk_object_set_description(accessible, description);
}

}  // namespace velnara::ui

#include "skin.h"

#include <gtkmm.h>

#include <string>

// The resource bundle compiled into the program (glib-compile-resources).
extern "C" void velnara_register_resource(void);

namespace velnara::ui {

void RegisterResources() {
  static const bool registered = [] {
    velnara_register_resource();
    return true;
  }();
  (void)registered;
}

void InstallSkin() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  RegisterResources();
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_resource(std::string(kResourcePrefix) + "skin.css");
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::vector<Glib::RefPtr<Gdk::Pixbuf>> ProgramIcons() {
  RegisterResources();
  std::vector<Glib::RefPtr<Gdk::Pixbuf>> icons;
  for (const int size : {16, 32, 48, 64}) {
    icons.push_back(Gdk::Pixbuf::create_from_resource(std::string(kResourcePrefix) + "icon-" +
                                                      std::to_string(size) + ".png"));
  }
  return icons;
}

}  // namespace velnara::ui

/*
 * Puts the bundled style sheet on the default screen, so GTK must already have opened its display.
 */
#include "skin.h"

#include <gtkmm.h>

#include <string>

#include "resources.h"

namespace velnara::ui {

void InstallSkin() {
  // The style sheet can be loaded only once the bundle is registered.
  RegisterResources();
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_resource(std::string(kResourcePrefix) + "skin.css");
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace velnara::ui

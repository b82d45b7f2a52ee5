// The program's compiled-in resources (layouts, skin, icons, page scripts):
// registering them, reading one as text, and the program icon.
#pragma once

#include <gdkmm/pixbuf.h>

#include <string>
#include <vector>

namespace velnara::ui {

inline constexpr const char* kResourcePrefix = "/org/velnara/tv/";

// Makes the resources available under kResourcePrefix. Once; later calls do
// nothing.
void RegisterResources();

// The bytes of the resource `name` (a path under kResourcePrefix), as they
// stand in the bundle. Throws Gio::ResourceError when there is none.
std::string ResourceText(const std::string& name);

// The program icon at 16, 32, 48 and 64 pixels.
std::vector<Glib::RefPtr<Gdk::Pixbuf>> ProgramIcons();

}  // namespace velnara::ui

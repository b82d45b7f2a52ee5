// The program's compiled-in resources (layouts, skin, icons): registering
// them, and the program icon.
#pragma once

#include <gdkmm/pixbuf.h>

#include <vector>

namespace velnara::ui {

inline constexpr const char* kResourcePrefix = "/org/velnara/tv/";

// Makes the resources available under kResourcePrefix. Once; later calls do
// nothing.
void RegisterResources();

// The program icon at 16, 32, 48 and 64 pixels.
std::vector<Glib::RefPtr<Gdk::Pixbuf>> ProgramIcons();

}  // namespace velnara::ui

// The application's one dark skin and its icon.
#pragma once

#include <gdkmm/pixbuf.h>

#include <vector>

namespace velnara::ui {

inline constexpr const char* kResourcePrefix = "/org/velnara/tv/";

// Makes the program's compiled-in resources (layouts, skin, icons) available.
void RegisterResources();

// Installs the skin for the whole screen, with GTK's dark preference. Once;
// later calls do nothing.
void InstallSkin();

// The program icon at 16, 32, 48 and 64 pixels.
std::vector<Glib::RefPtr<Gdk::Pixbuf>> ProgramIcons();

}  // namespace velnara::ui

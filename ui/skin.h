// The application's one dark skin.
#pragma once

namespace velnara::ui {

// Installs the skin for the whole screen, with GTK's dark preference. Called
// once at start-up, before any window exists.
void InstallSkin();

}  // namespace velnara::ui

// Where the mouse pointer is on the screen, on the platforms that can tell.
#pragma once

#include <gdk/gdk.h>

#include <optional>

namespace velnara::ui {

// The pointer's horizontal screen coordinate, where it is real: on an X
// server of its own. Native Wayland gives no global position, Xwayland a
// stale one, and a desktop may have no seat or no pointer: none of these
// gives a position.
std::optional<int> PointerScreenX(GdkDisplay* display);

// An X server that is Xwayland: its RandR outputs are named "XWAYLAND...".
bool IsXwayland(GdkDisplay* display);

}  // namespace velnara::ui

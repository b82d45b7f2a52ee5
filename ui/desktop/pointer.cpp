/*
 * Reads the pointer's x from GDK's default seat once displays whose answer would mislead are ruled
 * out; a build without X11 gives no position.
 */
#include "desktop/pointer.h"

#include <cstring>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace velnara::ui {

bool IsXwayland(GdkDisplay* display) {
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    // GDK names an X11 monitor's model after its RandR output.
    const char* model = gdk_monitor_get_model(gdk_display_get_monitor(display, i));
    // The model can be null, and comparing only 8 characters lets "XWAYLAND0" match too.
    if (model != nullptr && std::strncmp(model, "XWAYLAND", 8) == 0) return true;
  }
  return false;
}

std::optional<int> PointerScreenX(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  // Null is tested first, as IsXwayland passes the display straight to GDK.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || IsXwayland(display)) return {};
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return {};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return x;
#else
  (void)display;
  return {};
#endif
}

}  // namespace velnara::ui

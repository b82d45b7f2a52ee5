// The end of the asynchronous D-Bus calls the program makes for an object
// that may be gone by the time the answer comes (its calls are cancelled
// then): the answer, or that the object is gone.
#pragma once

#include <gio/gio.h>

namespace velnara::ui {

// The session bus asked for with g_bus_get: false when the request was
// cancelled; otherwise *bus is the bus, or null where there is none.
inline bool FinishBus(GAsyncResult* result, GDBusConnection** bus) {
  GError* error = nullptr;
  *bus = g_bus_get_finish(result, &error);
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  return !cancelled;
}

// A method call's reply: false when the call was cancelled; otherwise
// *reply is the reply (the caller's to unref), or null where the call failed.
inline bool FinishCall(GObject* source, GAsyncResult* result, GVariant** reply) {
  GError* error = nullptr;
  *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  return !cancelled;
}

}  // namespace velnara::ui

// The end of the asynchronous D-Bus calls the program makes for an object
// that may be gone by the time the answer comes (its calls are cancelled
// then): the answer handed to the object, or nothing.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "from_c.h"

namespace velnara::ui {

// The callback for g_dbus_connection_call made for `data`, an Object, with
// the object's cancellable: runs Object::*Answer with the reply (null where
// the call failed), unless the call was cancelled, as the object is gone
// then. The answer comes from C: an exception goes the way of FromC.
template <typename Object, void (Object::*Answer)(GVariant* reply)>
void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
  FromC([&] {
    GError* error = nullptr;
    const std::unique_ptr<GVariant, decltype(&g_variant_unref)> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error), &g_variant_unref);
    const bool cancelled =
        error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (!cancelled) (static_cast<Object*>(data)->*Answer)(reply.get());
  });
}

}  // namespace velnara::ui

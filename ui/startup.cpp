#include "startup.h"

#include <glib.h>
#include <locale.h>

#include "browser/rendering.h"
#include "translation.h"

namespace velnara::ui {
namespace {

// A session bus that does not answer soon is taken as having no
// accessibility bus: the program starts all the same.
constexpr int kAccessibilityBusTimeoutMs = 5000;

void TellAccessibilityBridgeItsBus(GDBusConnection* session_bus) {
  if (session_bus == nullptr || g_getenv("AT_SPI_BUS_ADDRESS") != nullptr) return;
  // The bridge is not loaded at all then: nothing to ask for it.
  if (g_strcmp0(g_getenv("NO_AT_BRIDGE"), "1") == 0) return;
  GVariant* reply = g_dbus_connection_call_sync(
      session_bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kAccessibilityBusTimeoutMs, nullptr, nullptr);
  // No accessibility bus on this session: the bridge finds none either.
  if (reply == nullptr) return;
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  if (address != nullptr && *address != '\0') g_setenv("AT_SPI_BUS_ADDRESS", address, TRUE);
  g_variant_unref(reply);
}

}  // namespace

void PrepareToolkitsForRendering(bool hardware_renderer) {
  if (hardware_renderer) return;
  g_setenv("GDK_GL", "disable", /*overwrite=*/FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/FALSE);
}

void PrepareMediaFramework() {
  g_setenv("WEBKIT_GST_ENABLE_HLS_SUPPORT", "1", /*overwrite=*/FALSE);
}

PreparedProcess PrepareProcess() {
  PreparedProcess prepared;
  setlocale(LC_ALL, "");
  BindTranslations();
  PrepareToolkitsForRendering(HasHardwareRenderer());
  PrepareMediaFramework();
  // No session bus is no fault: the desktop wing then does without.
  prepared.session_bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  TellAccessibilityBridgeItsBus(prepared.session_bus());
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return prepared;
}

}  // namespace velnara::ui

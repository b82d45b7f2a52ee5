#include "desktop/screen_keeper.h"

#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

#include <string>

#include "desktop/dbus_calls.h"

namespace velnara::ui {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kGnomeName = "org.gnome.SessionManager";
constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr guint32 kInhibitIdle = 8;  // the portal's and GNOME's flag for idleness
// A desktop service that does not answer soon is taken as absent.
constexpr int kCallTimeoutMs = 5000;

bool Listed(GVariant* names, const char* name) {
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const char* each = nullptr;
  while (g_variant_iter_next(&iter, "&s", &each)) {
    if (g_strcmp0(each, name) == 0) return true;
  }
  return false;
}

}  // namespace

ScreenKeeper::ScreenKeeper(Gtk::Window& window, GDBusConnection* bus)
    : window_(window), cancellable_(g_cancellable_new()) {
  if (bus == nullptr) {
    // No session bus: the X server is asked, where there is one.
    WaysKnown();
    return;
  }
  bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  // The names that run, then those the bus can start.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
                         OnReply<ScreenKeeper, &ScreenKeeper::OnNames>, this);
}

ScreenKeeper::~ScreenKeeper() {
  release_later_.disconnect();
  g_cancellable_cancel(cancellable_.get());
  playing_ = false;
  Release();
  SuspendX11(false);
  // The release is on the wire before the program goes.
  if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

void ScreenKeeper::OnNames(GVariant* reply) {
  const bool activatable_step = names_asked_;
  if (reply != nullptr) {
    GVariant* names = g_variant_get_child_value(reply, 0);
    has_portal_ = has_portal_ || Listed(names, kPortalName);
    has_gnome_ = has_gnome_ || Listed(names, kGnomeName);
    has_screen_saver_ = has_screen_saver_ || Listed(names, kScreenSaverName);
    g_variant_unref(names);
  }
  if (!activatable_step) {
    names_asked_ = true;
    g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancellable_.get(), OnReply<ScreenKeeper, &ScreenKeeper::OnNames>, this);
    return;
  }
  if (!has_portal_) {
    WaysKnown();
    return;
  }
  // The portal runs (or can be started) on every desktop that has it
  // installed, but offers Inhibit only where a backend of the desktop's
  // brings it: asked for the interface's version.
  g_dbus_connection_call(
      bus_.get(), kPortalName, "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.portal.Inhibit", "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
      OnReply<ScreenKeeper, &ScreenKeeper::OnPortalVersion>, this);
}

void ScreenKeeper::OnPortalVersion(GVariant* reply) {
  has_portal_ = reply != nullptr;
  WaysKnown();
}

void ScreenKeeper::WaysKnown() {
  names_known_ = true;
  way_ = NextWay(Way::kNone);
  Apply();
}

ScreenKeeper::Way ScreenKeeper::NextWay(Way after) const {
  // In order: kNone, kPortal, kGnome, kScreenSaver.
  switch (after) {
    case Way::kNone:
      if (has_portal_) return Way::kPortal;
      [[fallthrough]];
    case Way::kPortal:
      if (has_gnome_) return Way::kGnome;
      [[fallthrough]];
    case Way::kGnome:
      if (has_screen_saver_) return Way::kScreenSaver;
      [[fallthrough]];
    case Way::kScreenSaver: break;
  }
  return Way::kNone;
}

void ScreenKeeper::Update(bool playing) {
  if (finished_) return;
  if (playing) {
    release_later_.disconnect();
    playing_ = true;
    Apply();
  } else if (playing_ && !release_later_.connected()) {
    release_later_ = Glib::signal_timeout().connect(
        [this] {
          playing_ = false;
          Apply();
          return false;
        },
        kReleaseDelayMs);
  }
}

void ScreenKeeper::Finish() {
  if (finished_) return;
  finished_ = true;
  release_later_.disconnect();
  playing_ = false;
  if (asking_) {
    // The answer comes to this thread's main context: it is turned until the
    // answer came (OnHeld then lets go at once, nothing playing) or the
    // bound passed.
    bool waited = false;
    sigc::connection bound = Glib::signal_timeout().connect(
        [&waited] {
          waited = true;
          return false;
        },
        kFinishWaitMs);
    while (asking_ && !waited) g_main_context_iteration(nullptr, TRUE);
    bound.disconnect();
  }
  Apply();
  if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

void ScreenKeeper::Apply() {
  // The X server's saver is held whatever the desktop answers: a service can
  // grant a request and hold nothing (the portal's GTK backend on openbox, i3
  // or Xfce, with no GNOME session behind it), and nothing tells the program.
  SuspendX11(playing_);
  if (!names_known_) return;  // asked once they are
  if (playing_ && !held_ && !asking_ && way_ != Way::kNone && !finished_) Hold();
  if (!playing_ && held_) Release();
}

void ScreenKeeper::Hold() {
  asking_ = true;
  guint32 xid = 0;
  if (GdkWindow* window = window_.get_window() ? window_.get_window()->gobj() : nullptr;
      window != nullptr && GDK_IS_X11_WINDOW(window)) {
    xid = static_cast<guint32>(gdk_x11_window_get_xid(window));
  }
  const char *name = nullptr, *path = nullptr, *interface = nullptr;
  GVariant* args = nullptr;
  const GVariantType* reply = nullptr;
  switch (way_) {
    case Way::kPortal: {
      name = kPortalName;
      path = "/org/freedesktop/portal/desktop";
      interface = "org.freedesktop.portal.Inhibit";
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(Tr(kReason)));
      const std::string parent = xid != 0 ? "x11:" + std::to_string(xid) : "";
      args = g_variant_new("(sua{sv})", parent.c_str(), kInhibitIdle, &options);
      reply = G_VARIANT_TYPE("(o)");
      break;
    }
    case Way::kGnome:
      name = kGnomeName;
      path = "/org/gnome/SessionManager";
      interface = kGnomeName;
      args = g_variant_new("(susu)", VELNARA_APP_ID, xid, Tr(kReason), kInhibitIdle);
      reply = G_VARIANT_TYPE("(u)");
      break;
    case Way::kScreenSaver:
      name = kScreenSaverName;
      path = "/org/freedesktop/ScreenSaver";
      interface = kScreenSaverName;
      args = g_variant_new("(ss)", VELNARA_APP_NAME, Tr(kReason));
      reply = G_VARIANT_TYPE("(u)");
      break;
    case Way::kNone: asking_ = false; return;
  }
  g_dbus_connection_call(bus_.get(), name, path, interface, "Inhibit", args, reply,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
                         OnReply<ScreenKeeper, &ScreenKeeper::OnHeld>, this);
}

void ScreenKeeper::OnHeld(GVariant* reply) {
  asking_ = false;
  if (reply == nullptr) {
    // This desktop does not keep the screen on this way: the next one.
    way_ = NextWay(way_);
    Apply();
    return;
  }
  if (way_ == Way::kPortal) {
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    handle_ = handle;
  } else {
    g_variant_get(reply, "(u)", &cookie_);
  }
  held_ = true;
  // The channel may have stopped while the request was on its way: then
  // what was granted is let go at once.
  Apply();
}

void ScreenKeeper::Release() {
  if (!held_ || !bus_) return;
  held_ = false;
  switch (way_) {
    case Way::kPortal:
      g_dbus_connection_call(bus_.get(), kPortalName, handle_.c_str(),
                             "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
      break;
    case Way::kGnome:
      g_dbus_connection_call(bus_.get(), kGnomeName, "/org/gnome/SessionManager", kGnomeName,
                             "Uninhibit", g_variant_new("(u)", cookie_), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
      break;
    case Way::kScreenSaver:
      g_dbus_connection_call(bus_.get(), kScreenSaverName, "/org/freedesktop/ScreenSaver",
                             kScreenSaverName, "UnInhibit", g_variant_new("(u)", cookie_), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
      break;
    case Way::kNone: break;
  }
  handle_.clear();
  cookie_ = 0;
}

void ScreenKeeper::SuspendX11(bool on) {
  if (on == x11_suspended_) return;
  GdkDisplay* display = window_.get_display()->gobj();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  int event_base = 0, error_base = 0;
  Display* x = gdk_x11_display_get_xdisplay(display);
  if (!XScreenSaverQueryExtension(x, &event_base, &error_base)) return;
  XScreenSaverSuspend(x, on ? True : False);
  XFlush(x);
  x11_suspended_ = on;
}

}  // namespace velnara::ui

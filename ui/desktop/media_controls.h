// The desktop's media controls (MPRIS, as GNOME's and KDE's panels read
// them): the program is a player on the session bus, named after the
// channel watched, whose next and previous change channels; and the only
// one (see KeepWebProcessesOffSessionBus).
#pragma once

#include <gio/gio.h>
#include <giomm/dbusconnection.h>

#include <functional>
#include <string>

namespace velnara::ui {

// WebKit publishes a nameless player of its own for every page that plays,
// from the web process, beside the program's; no setting of WebKitGTK takes
// it away. A sandboxed web process reaches the session bus only through the
// filtering proxy WebKit sets up, as it starts one, from
// DBUS_SESSION_BUS_ADDRESS; and needs it for nothing else the program uses
// (the screen is kept on from the program, accessibility has a bus of its
// own). So once the program holds its connection to the session bus (`bus`,
// which GIO gives every later caller in the program), the variable goes, and
// the web processes started after get no session bus. Called at start-up,
// before the browser exists; without a connection nothing changes.
void KeepWebProcessesOffSessionBus(const Glib::RefPtr<Gio::DBus::Connection>& bus);

class MediaControls {
 public:
  struct Hooks {
    std::function<void()> next;
    std::function<void()> previous;
    std::function<void()> raise;  // the window to the front
  };
  // The bus name: one per running program.
  static std::string BusName();

  explicit MediaControls(Hooks hooks);
  ~MediaControls();
  MediaControls(const MediaControls&) = delete;
  MediaControls& operator=(const MediaControls&) = delete;

  // The channel watched: its name, and a number that tells one channel
  // change from the next (the track's id).
  void SetChannel(const std::string& name, long id);
  // Whether it plays.
  void SetPlaying(bool playing);

 private:
  static void OnBus(GObject* source, GAsyncResult* result, gpointer data);
  static void OnMethod(GDBusConnection* bus, const char* sender, const char* path,
                       const char* interface, const char* method, GVariant* args,
                       GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* OnProperty(GDBusConnection* bus, const char* sender, const char* path,
                              const char* interface, const char* name, GError** error,
                              gpointer data);
  GVariant* Property(const char* interface, const char* name) const;
  GVariant* Metadata() const;
  void Changed(const char* property);

  Hooks hooks_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint root_id_ = 0;
  guint player_id_ = 0;
  guint name_id_ = 0;
  std::string name_;
  long id_ = 0;
  bool playing_ = false;
};

}  // namespace velnara::ui

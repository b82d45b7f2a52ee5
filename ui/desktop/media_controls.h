// The desktop's media controls (MPRIS, as GNOME's and KDE's panels read
// them): the program is a player on the session bus, named after the
// channel watched, whose next and previous change channels and whose play
// and pause pause the channel and play it on; and the only one, as the web
// processes have no session bus (see PrepareProcess).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "gobject_ptr.h"

namespace velnara::ui {

class MediaControls {
 public:
  struct Hooks {
    std::function<void()> next;
    std::function<void()> previous;
    std::function<void()> raise;  // the window to the front
  };
  // What the controls' play and pause do.
  struct PlayHooks {
    std::function<void()> play_pause;
    std::function<void()> pause;  // only where it plays
    std::function<void()> play;   // only where it is paused
  };
  // The bus name: one per running program.
  static std::string BusName();

  // Published on `bus` (the program's session bus, not taken over); null:
  // not at all, and the rest does nothing.
  MediaControls(GDBusConnection* bus, Hooks hooks, PlayHooks play_hooks = {});
  ~MediaControls();
  MediaControls(const MediaControls&) = delete;
  MediaControls& operator=(const MediaControls&) = delete;

  // The channel watched: its name, and a number that tells one channel
  // change from the next (the track's id).
  void SetChannel(const std::string& name, long id);
  // Whether it plays; whether the viewer paused it (said before playing).
  void SetPlaying(bool playing);
  void SetPaused(bool paused);
  // The sound off: the volume the controls show is 0, else 1.
  void SetMuted(bool muted);

 private:
  static void OnMethod(GDBusConnection* bus, const char* sender, const char* path,
                       const char* interface, const char* method, GVariant* args,
                       GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* OnProperty(GDBusConnection* bus, const char* sender, const char* path,
                              const char* interface, const char* name, GError** error,
                              gpointer data);
  GVariant* Property(const char* interface, const char* name) const;
  GVariant* Metadata() const;
  const char* PlaybackStatus() const;
  void Changed(const char* property);

  Hooks hooks_;
  PlayHooks play_hooks_;
  GObjectPtr<GDBusConnection> bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint root_id_ = 0;
  guint player_id_ = 0;
  guint name_id_ = 0;
  std::string name_;
  long id_ = 0;
  bool playing_ = false;
  bool paused_ = false;
  bool muted_ = false;
};

}  // namespace velnara::ui

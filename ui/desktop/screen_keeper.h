// Keeps the screen on while a channel plays: no screen saver, no blanking,
// no locking for idleness. The desktop is asked through the first of the
// interfaces the session offers: the desktop portal's Inhibit, GNOME's
// session manager, the freedesktop screen saver (KDE and many others); on
// X11 the X server's own screen saver (and DPMS) is suspended beside it.
// (WebKit would ask the portal by itself while a page plays sound, from the
// web process; the web processes have no session bus, see PrepareProcess, so
// the program's request is the only one.)
#pragma once

#include <gio/gio.h>
#include <gtkmm.h>

#include <string>

#include "gobject_ptr.h"
#include "translation.h"

namespace velnara::ui {

class ScreenKeeper {
 public:
  // Which of the desktop's services is asked (the X server is, on X11, beside it).
  enum class Way { kNone, kPortal, kGnome, kScreenSaver };
  static constexpr const char* kReason = TrLater("A TV channel is playing");

  // `window` is the window the request is made for (its X11 id names it
  // where the interface takes one). The desktop is asked over `bus` (the
  // program's session bus, not taken over); null: only the X server is.
  ScreenKeeper(Gtk::Window& window, GDBusConnection* bus);
  ~ScreenKeeper();  // what is held is released
  ScreenKeeper(const ScreenKeeper&) = delete;
  ScreenKeeper& operator=(const ScreenKeeper&) = delete;

  // Whether a channel plays. What is held is let go once nothing has played
  // for kReleaseDelayMs: a channel change (the page left stops, the next one
  // starts) keeps the screen held.
  void Update(bool playing);
  static constexpr unsigned kReleaseDelayMs = 5000;
  // The program ends: what is held is let go now, and a request still on
  // its way is waited for (at most kFinishWaitMs, the main loop turning) so
  // that what it grants is let go too rather than left to the desktop to
  // notice the program gone. Nothing is asked afterwards.
  void Finish();
  static constexpr unsigned kFinishWaitMs = 1000;

 private:
  // The answers to the calls made, each null where the call failed.
  void OnNames(GVariant* reply);
  void OnPortalVersion(GVariant* reply);
  void OnHeld(GVariant* reply);
  // The way after `way` in the order above, the session's names known.
  Way NextWay(Way after) const;
  // The ways the session offers are known: the first is taken.
  void WaysKnown();
  void Apply();
  void Hold();
  void Release();
  void SuspendX11(bool on);

  Gtk::Window& window_;
  GObjectPtr<GDBusConnection> bus_;
  // Cancels the calls on their way as the keeper goes.
  GObjectPtr<GCancellable> cancellable_;
  bool names_asked_ = false;  // the running names came: the activatable ones are asked
  bool names_known_ = false;
  bool has_portal_ = false, has_gnome_ = false, has_screen_saver_ = false;
  Way way_ = Way::kNone;
  bool playing_ = false;
  sigc::connection release_later_;
  bool asking_ = false;  // a request is on its way
  bool finished_ = false;
  bool held_ = false;  // a request was granted: cookie_ or handle_ holds it
  guint32 cookie_ = 0;
  std::string handle_;  // the portal's request
  bool x11_suspended_ = false;
};

}  // namespace velnara::ui

// The start-up room: everything the program changes for its whole process,
// done once, in one order, before any thread of the program's and before GTK.
#pragma once

#include <gio/gio.h>

#include "gobject_ptr.h"

namespace velnara::ui {

// Without a GPU, GL is not set up in the program's own process as it
// starts: GTK probes GLX or EGL as it opens the display, and WebKit sets up
// EGL for its GPU-shared buffers as the first web view is made, which
// together load Mesa's software renderer and LLVM (see the README's
// figures). Neither is used when the page is drawn without compositing
// (ChooseAccelerationPolicy). Both toolkits take this only from the
// environment, so the program sets GDK_GL=disable and
// WEBKIT_DISABLE_DMABUF_RENDERER=1 for itself (and its web processes); a
// value the user set stays. With a GPU nothing is set.
void PrepareToolkitsForRendering(bool hardware_renderer);

// WebKit plays HLS in a plain <video> (as players that expect native HLS,
// video.js among them, do) only where its GStreamer HLS support is on, which
// it takes only from the environment: set for the program and its web
// processes, unless the user set it.
void PrepareMediaFramework();

// What the room leaves to the rest of the program; only the room makes one,
// so whatever takes one as an argument runs after the room.
class PreparedProcess {
 public:
  // The program's one connection to the session bus; null where there is
  // none. GIO hands this same connection to every later g_bus_get of the
  // process (the application registers on it); the desktop wing is given it.
  GDBusConnection* session_bus() const { return session_bus_.get(); }

 private:
  friend PreparedProcess PrepareProcess();
  PreparedProcess() = default;

  GObjectPtr<GDBusConnection> session_bus_;
};

// Prepares the process, in this order:
//  0. the viewer's locale, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG (as
//     GTK takes it later), and the program's translations (BindTranslations);
//  1. how the toolkits draw (PrepareToolkitsForRendering, from
//     HasHardwareRenderer) and HLS on (PrepareMediaFramework);
//  2. the session bus connected, and the connection kept;
//  3. for GTK's accessibility bridge, the accessibility bus's address asked
//     on that connection and put in AT_SPI_BUS_ADDRESS, unless it is set
//     already or the bridge is off (NO_AT_BRIDGE);
//  4. DBUS_SESSION_BUS_ADDRESS taken out of the environment.
// WebKit publishes a nameless media player of its own (MPRIS) for every
// page that plays, and asks the desktop portal to keep the screen on while
// one plays sound, both from the web process; no setting of WebKitGTK
// takes them away. A sandboxed web process reaches the session bus only
// through the filtering proxy WebKit sets up from DBUS_SESSION_BUS_ADDRESS
// as it starts the process, so without the variable the web processes get
// no session bus, and the program's own player and screen request are the
// only ones. The program itself keeps its bus through the connection made
// in step 2. GTK's bridge finds the accessibility bus from
// AT_SPI_BUS_ADDRESS, the X root window's property (X11 only) or by asking
// the session bus through its own library, which reads the variable that
// step 4 takes away: hence step 3, which also serves Wayland.
// Every change to the environment races a thread that reads it, and GTK
// reads these as it starts: RunProgram runs this first of all. The one
// thread that runs from step 2 on is GIO's D-Bus worker, which only carries
// the connection's messages.
PreparedProcess PrepareProcess();

}  // namespace velnara::ui

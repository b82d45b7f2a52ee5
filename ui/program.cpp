#include "program.h"

#include <glib-unix.h>
#include <gtkmm.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "Unit1.h"
#include "Unit2.h"
#include "from_c.h"
#include "message_boxes.h"
#include "skin.h"
#include "translation.h"

namespace velnara::ui {

std::unique_ptr<ChannelFilesReader> StartReadingChannelFiles(const PreparedProcess&,
                                                             FileOps& file_ops) {
  return std::make_unique<ChannelFilesReader>(file_ops);
}

ProgramStart::ProgramStart(bool read_channel_files, FileOps& file_ops)
    : process(PrepareProcess()),
      channel_files(read_channel_files ? StartReadingChannelFiles(process, file_ops) : nullptr) {}

namespace {

// Asked to end (the session ends, the terminal closes): the program ends as
// when its window is closed, leaving nothing behind.
void EndOnSignals(Gtk::Application& app) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer application) -> gboolean {
          FromC([application] { static_cast<Gtk::Application*>(application)->quit(); });
          return G_SOURCE_CONTINUE;
        },
        &app);
  }
}

}  // namespace

int RunProgram() {
  // The channel files are read while GTK starts and the windows are built:
  // the main window takes them over where it would read them. Not as root,
  // where the program only refuses to start.
  const bool as_root = geteuid() == 0;
  ProgramStart start(/*read_channel_files=*/!as_root);
  // The program name becomes the Wayland app id and the X11 window's
  // instance name: the id the desktop entry is named after.
  Glib::set_prgname(VELNARA_APP_ID);
  // No command-line arguments are read.
  auto app = Gtk::Application::create(VELNARA_APP_ID, Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  // The window class the desktop entry's StartupWMClass names.
  gdk_set_program_class(VELNARA_APP_ID);
  InstallDefaultExceptionHandler();
  // The skin is in place before any window exists.
  InstallSkin();
  // As root the browser's sandbox confines nothing (the web process keeps
  // every right of root): the program refuses to start a browser at all.
  if (as_root) {
    ShowErrorBox(
        Tr("Velnara TV does not run as root: its web browser cannot be confined when it runs as "
           "root. Start it as an ordinary user"));
    return 1;
  }
  // The first window created is the main window. A window that cannot be
  // built from its layout (a fault of the build) is reported, and the
  // program ends.
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  try {
    form1 = TForm1::Create(*start.channel_files, start.process.session_bus());
    form2 = TForm2::Create();
  } catch (const LayoutError&) {
    ShowCurrentException();
    return 1;
  }
  EndOnSignals(*app.get());
  const int status = app->run(*form1);
  form1->LetGoOfTheDesktop();
  // The windows go in the reverse order; the server host goes with Form1.
  form2.reset();
  form1.reset();
  return status;
}

}  // namespace velnara::ui

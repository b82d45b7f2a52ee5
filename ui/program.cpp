#include "program.h"

#include <gtkmm.h>

#include <memory>

#include "Unit1.h"
#include "Unit2.h"
#include "message_boxes.h"

namespace velnara::ui {

int RunProgram() {
  // No command-line arguments are read.
  auto app = Gtk::Application::create(VELNARA_APP_ID, Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  // The window class the desktop entry's StartupWMClass names.
  gdk_set_program_class(VELNARA_APP_ID);
  InstallDefaultExceptionHandler();
  // The first window created is the main window.
  std::unique_ptr<TForm1> form1(TForm1::Create());
  std::unique_ptr<TForm2> form2(TForm2::Create());
  const int status = app->run(*form1);
  form2.reset();
  form1.reset();
  ServerHost.clear();
  return status;
}

}  // namespace velnara::ui

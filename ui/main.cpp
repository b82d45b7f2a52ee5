// Velnara TV: the program entry.
#include <gtkmm.h>

#include <memory>

#include "Unit1.h"
#include "Unit2.h"
#include "message_boxes.h"

int main() {
  using namespace velnara::ui;
  // No command-line arguments are read.
  auto app = Gtk::Application::create("org.velnara.VelnaraTV", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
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

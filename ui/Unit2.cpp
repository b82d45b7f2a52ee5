#include "Unit2.h"

#include "layout.h"
#include "skin.h"
#include "settings.h"

namespace velnara::ui {

TForm2* Form2 = nullptr;

TForm2* TForm2::Create() { return CreateFromLayout<TForm2>("Unit2.ui", "Form2"); }

TForm2::TForm2(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object) {
  Form2 = this;
  move(488, 297);
  set_icon_list(ProgramIcons());
  builder->get_widget("sLabel1", sLabel1);
  builder->get_widget("sButton1", sButton1);
  sButton1->signal_clicked().connect(sigc::mem_fun(*this, &TForm2::sButton1Click));
}

TForm2::~TForm2() {
  if (Form2 == this) Form2 = nullptr;
}

void TForm2::sButton1Click() {
  const std::string address = "http://" + std::string(SiteHost) + "/";
  // The outcome of the request is not examined.
  try {
    Gio::AppInfo::launch_default_for_uri(address);
  } catch (const Glib::Error&) {
  }
}

}  // namespace velnara::ui

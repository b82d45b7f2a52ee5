#include "Unit2.h"

#include <algorithm>
#include <string>

#include "accessible_role.h"
#include "resources.h"
#include "settings.h"

namespace velnara::ui {

TForm2* Form2 = nullptr;

std::unique_ptr<TForm2> TForm2::Create() {
  return Layout("Unit2.ui").CreateWindow<TForm2>("Form2");
}

TForm2::TForm2(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&, const Layout& layout)
    : Gtk::Window(object),
      sLabel1(layout.Get<Gtk::Label>("sLabel1")),
      sButton1(layout.Get<Gtk::Button>("sButton1")) {
  Form2 = this;
  move(488, 297);
  set_icon_list(ProgramIcons());
  sButton1.signal_clicked().connect(sigc::mem_fun(*this, &TForm2::sButton1Click));
  // A notice with one button: a dialog to a screen reader, which reads its
  // text, as one line, with its caption.
  std::string text = sLabel1.get_text();
  std::replace(text.begin(), text.end(), '\n', ' ');
  text.erase(
      std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
      text.end());
  SetAccessibleRole(*this, ATK_ROLE_DIALOG, nullptr, text.c_str());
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

// The new-version notice window: created at start-up and never shown.
#pragma once

#include <gtkmm.h>

namespace velnara::ui {

class TForm2 : public Gtk::Window {
 public:
  TForm2(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
  ~TForm2() override;
  static TForm2* Create();

  Gtk::Label* sLabel1 = nullptr;
  Gtk::Button* sButton1 = nullptr;

  // Opens the product's web site in the desktop's default browser.
  void sButton1Click();
};

extern TForm2* Form2;

}  // namespace velnara::ui

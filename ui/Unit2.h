// The new-version notice window: created at start-up and never shown.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "layout.h"

namespace velnara::ui {

class TForm2 : public Gtk::Window {
 public:
  TForm2(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder, const Layout& layout);
  ~TForm2() override;
  static std::unique_ptr<TForm2> Create();

  Gtk::Label& sLabel1;
  Gtk::Button& sButton1;

  // Opens the product's web site in the desktop's default browser.
  void sButton1Click();
};

// The notice window, while it exists.
extern TForm2* Form2;

}  // namespace velnara::ui

// The main window: the channel list at the right edge and the embedded
// browser filling the rest; its create and show handlers and the state the
// list's handlers share.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "next_grid.h"
#include "web_browser.h"

namespace velnara::ui {

class TForm1 : public Gtk::Window {
 public:
  TForm1(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
  ~TForm1() override;

  // Loads the layout and constructs the window; the global Form1 is assigned
  // before the construction runs FormCreate.
  static TForm1* Create();

  NextGrid* NextGrid1 = nullptr;
  Gtk::Paned* sSplitter1 = nullptr;
  std::unique_ptr<WebBrowser> WebBrowser1;

 protected:
  void on_show() override;

 private:
  void FormCreate();
  void FormShow();
  void NextGrid1MouseDown(guint button, guint shift, double x, double y);
  void NextGrid1SelectCell(int column, int row);
  void OnFirstLayout(Gtk::Allocation& allocation);

  NextGrid grid_;
  sigc::connection first_layout_;
};

extern TForm1* Form1;

// The file operations the create handler reads the channel files with; tests
// put failing ones in their place.
extern FileOps* ChannelFileOps;

// The streaming server's host: the first line of server.txt.
extern std::string ServerHost;
// Set by the first right-button press over the list; never reset.
extern bool ListLocked;

}  // namespace velnara::ui

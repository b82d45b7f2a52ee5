// The main window: the channel list at the right edge and the embedded
// browser filling the rest; its create and show handlers and the state the
// list's handlers share.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "channel_list.h"
#include "layout.h"
#include "text_file.h"
#include "web_browser.h"

namespace velnara::ui {

class TForm1 : public Gtk::Window {
 public:
  // `file_ops` reads the channel files while the window is created.
  TForm1(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder, const Layout& layout,
         FileOps& file_ops);
  ~TForm1() override;

  // Loads the layout and constructs the window, which reads the channel files
  // with `file_ops`. The global Form1 is assigned before FormCreate runs.
  static std::unique_ptr<TForm1> Create(FileOps& file_ops = SystemFileOps());

  ChannelList NextGrid1;
  Gtk::Paned& sSplitter1;
  WebBrowser WebBrowser1;

  // The streaming server's host: the first line of server.txt.
  std::string ServerHost;
  // Set by the first right-button press over the list; never reset.
  bool ListLocked = false;

  // Full screen: the browser fills the screen and the list is hidden. The
  // user's (F11) and the page's own take this one path.
  void SetFullScreen(bool on);
  // The pause that ends typing a channel's number.
  static constexpr unsigned kNumberPauseMs = 1500;
  bool full_screen() const { return full_screen_; }

 protected:
  void on_show() override;

 private:
  void FormCreate();
  void FormShow();
  void NextGrid1MouseDown(guint button, guint shift, double x, double y);
  void NextGrid1SelectCell(int column, int row);
  void OnFirstLayout(Gtk::Allocation& allocation);
  bool OnSplitterFocus(Gtk::DirectionType direction);
  bool OnKeyPress(GdkEventKey* event);
  bool ListFocused();
  void ShowTypedNumber();
  bool OnTypedNumberPause();
  void EndTypedNumber();
  void SelectTypedNumber();
  void ShowBanner(int column, int row);

  FileOps& file_ops_;
  Gtk::Box& grid_place_;
  Gtk::Box& browser_place_;
  sigc::connection first_layout_;
  bool full_screen_ = false;
  Gtk::Widget* focus_before_full_screen_ = nullptr;
  std::string typed_number_;
  sigc::connection number_pause_;
};

// The main window, while it exists.
extern TForm1* Form1;

}  // namespace velnara::ui

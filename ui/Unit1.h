// The main window: the channel list at the right edge and the embedded
// browser filling the rest; its create and show handlers and the state the
// list's handlers share.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "browser/web_browser.h"
#include "channel_files.h"
#include "channel_list.h"
#include "desktop/media_controls.h"
#include "desktop/screen_keeper.h"
#include "layout.h"
#include "text_file.h"
#include "typed_entry.h"
#include "window_keys.h"

namespace velnara::ui {

class TForm1 : public Gtk::Window {
 public:
  // The channel files reach the window from `channel_files` while it is
  // created; the desktop is told and asked through `session_bus` (null: not
  // at all).
  TForm1(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder, const Layout& layout,
         ChannelFilesReader& channel_files, GDBusConnection* session_bus);
  ~TForm1() override;

  // Loads the layout and constructs the window, which takes over the channel
  // files `channel_files` read (the program starts reading them before any
  // window is built) and talks to the desktop over `session_bus`. The global
  // Form1 is assigned before FormCreate runs.
  static std::unique_ptr<TForm1> Create(ChannelFilesReader& channel_files,
                                        GDBusConnection* session_bus);
  // The same, the channel files read with `file_ops` from this call on, and
  // no session bus.
  static std::unique_ptr<TForm1> Create(FileOps& file_ops = SystemFileOps());
  // The program ends (its main loop has returned): what the window holds of
  // the desktop is let go while every part of it is still there.
  void LetGoOfTheDesktop();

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
  // In full screen, the pointer hides after this long without motion over
  // the picture, and comes back when it moves.
  static constexpr unsigned kPointerHideMs = 2000;
  bool pointer_hidden() const { return pointer_hidden_; }
  bool full_screen() const { return full_screen_; }

 protected:
  void on_show() override;

 private:
  void AttachDesktop(GDBusConnection* session_bus);
  void FormCreate(ChannelFilesReader& channel_files);
  void FormShow();
  void NextGrid1MouseDown(guint button, guint shift, double x, double y);
  void NextGrid1SelectCell(int column, int row);
  void OnFirstLayout(Gtk::Allocation& allocation);
  bool OnSplitterFocus(Gtk::DirectionType direction);
  bool OnKeyPress(GdkEventKey* event);
  // What a key of the window's table does here; false: the key goes on.
  bool DoKey(WindowAction action, guint keyval);
  bool ListFocused();
  TypedEntry::Hooks TypingHooks();
  void PointerMoved();
  void SetPointerHidden(bool hidden);
  void ToggleMute();
  // Pauses the channel (true) or plays it on, and says so.
  void SetPaused(bool paused);
  void LastChannel();

  Gtk::Box& grid_place_;
  Gtk::Box& browser_place_;
  sigc::connection first_layout_;
  bool full_screen_ = false;
  Gtk::Widget* focus_before_full_screen_ = nullptr;
  // A channel's number or name being typed.
  TypedEntry typing_;
  // The rows whose channels were loaded last and before it (-1: none): the
  // channel watched before is a key away.
  int watched_row_ = -1;
  int watched_before_row_ = -1;
  sigc::connection pointer_hide_;
  bool pointer_hidden_ = false;
  // The screen stays on while a channel plays.
  std::unique_ptr<ScreenKeeper> screen_keeper_;
  // The desktop's media controls, and how many channels they were told of.
  std::unique_ptr<MediaControls> media_controls_;
  long channels_told_ = 0;
};

// The main window, while it exists.
extern TForm1* Form1;

}  // namespace velnara::ui

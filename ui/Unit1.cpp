#include "Unit1.h"

#include <algorithm>
#include <vector>

#include "channel_files.h"
#include "desktop/pointer.h"
#include "message_boxes.h"
#include "player_address.h"
#include "resources.h"
#include "translation.h"

namespace velnara::ui {

TForm1* Form1 = nullptr;

std::unique_ptr<TForm1> TForm1::Create(ChannelFilesReader& channel_files,
                                       GDBusConnection* session_bus) {
  return Layout("Unit1.ui").CreateWindow<TForm1>("Form1", channel_files, session_bus);
}

std::unique_ptr<TForm1> TForm1::Create(FileOps& file_ops) {
  ChannelFilesReader channel_files(file_ops);
  return Create(channel_files, nullptr);
}

TForm1::TForm1(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&, const Layout& layout,
               ChannelFilesReader& channel_files, GDBusConnection* session_bus)
    : Gtk::Window(object),
      sSplitter1(layout.Get<Gtk::Paned>("sSplitter1")),
      grid_place_(layout.Get<Gtk::Box>("NextGrid1Place")),
      browser_place_(layout.Get<Gtk::Box>("WebBrowser1Place")),
      typing_(NextGrid1, TypingHooks()) {
  // Code run by the construction may already reach the window through Form1.
  Form1 = this;
  move(206, 166);
  set_icon_list(ProgramIcons());

  NextGrid1.set_name("NextGrid1");
  NextGrid1.set_size_request(1, -1);
  grid_place_.pack_start(NextGrid1, Gtk::PACK_EXPAND_WIDGET);
  WebBrowser1.view_widget().set_name("WebBrowser1");
  browser_place_.pack_start(WebBrowser1.widget(), Gtk::PACK_EXPAND_WIDGET);
  WebBrowser1.signal_page_full_screen().connect(sigc::mem_fun(*this, &TForm1::SetFullScreen));
  signal_key_press_event().connect(sigc::mem_fun(*this, &TForm1::OnKeyPress), /*after=*/false);
  sSplitter1.signal_focus().connect(sigc::mem_fun(*this, &TForm1::OnSplitterFocus),
                                    /*after=*/false);
  sSplitter1.show_all();

  NextGrid1.signal_mouse_down().connect(sigc::mem_fun(*this, &TForm1::NextGrid1MouseDown));
  NextGrid1.signal_select_cell().connect(sigc::mem_fun(*this, &TForm1::NextGrid1SelectCell));
  // Motion over the picture, seen before the page sees it.
  WebBrowser1.view_widget().add_events(Gdk::POINTER_MOTION_MASK);
  WebBrowser1.view_widget().signal_motion_notify_event().connect(
      [this](GdkEventMotion*) {
        PointerMoved();
        return false;
      },
      /*after=*/false);
  AttachDesktop(session_bus);
  first_layout_ =
      sSplitter1.signal_size_allocate().connect(sigc::mem_fun(*this, &TForm1::OnFirstLayout));

  // An error in the create handler is shown, and the window is built all the same.
  try {
    FormCreate(channel_files);
  } catch (...) {
    ShowCurrentException();
  }
}

void TForm1::AttachDesktop(GDBusConnection* session_bus) {
  // The desktop is told while a channel plays (the screen stays on, the
  // media controls say so), and its media controls change channels.
  screen_keeper_ = std::make_unique<ScreenKeeper>(*this, session_bus);
  media_controls_ = std::make_unique<MediaControls>(
      session_bus,
      MediaControls::Hooks{[this] { NextGrid1.MoveBy(1); }, [this] { NextGrid1.MoveBy(-1); },
                           [this] { present(); }},
      MediaControls::PlayHooks{[this] { SetPaused(!WebBrowser1.paused()); },
                               [this] { SetPaused(true); }, [this] { SetPaused(false); }});
  WebBrowser1.signal_playing().connect([this](bool playing) {
    screen_keeper_->Update(playing);
    media_controls_->SetPlaying(playing);
  });
  WebBrowser1.signal_paused().connect([this](bool paused) { media_controls_->SetPaused(paused); });
}

void TForm1::LetGoOfTheDesktop() {
  if (screen_keeper_) screen_keeper_->Finish();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

bool TForm1::OnSplitterFocus(Gtk::DirectionType direction) {
  // Tab order: the list first, then the browser, although the browser stands
  // first in the splitter (GtkPaned keeps no focus chain of its own).
  if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) return false;
  std::vector<Gtk::Widget*> order{&grid_place_, &browser_place_};
  if (direction == Gtk::DIR_TAB_BACKWARD) std::reverse(order.begin(), order.end());
  size_t i = 0;
  if (Gtk::Widget* current = sSplitter1.get_focus_child()) {
    while (i < order.size() && order[i] != current) ++i;
    if (i < order.size() && current->child_focus(direction)) return true;
    ++i;
  }
  for (; i < order.size(); ++i) {
    if (order[i]->child_focus(direction)) return true;
  }
  return false;
}

void TForm1::OnFirstLayout(Gtk::Allocation& allocation) {
  // The list keeps its designed width at the right edge, whatever size the
  // window first gets; afterwards only the splitter changes it. The
  // splitter's own width counts, not the window's: that includes the shadow
  // and title bar of client-side decorations.
  first_layout_.disconnect();
  sSplitter1.set_position(std::max(0, allocation.get_width() - ChannelList::kDefaultWidth - 1));
}

void TForm1::SetFullScreen(bool on) {
  if (on == full_screen_) return;
  full_screen_ = on;
  if (on) {
    // The browser takes the whole screen, as a video player's full screen.
    focus_before_full_screen_ = get_focus();
    grid_place_.hide();
    fullscreen();
    WebBrowser1.notices().SetFullScreen(true);
    WebBrowser1.notices().ShowHint(Tr("Full screen: press Esc to leave."));
    PointerMoved();
  } else {
    WebBrowser1.LeavePageFullScreen();
    WebBrowser1.notices().HideHintAndBanner();
    WebBrowser1.notices().SetFullScreen(false);
    pointer_hide_.disconnect();
    SetPointerHidden(false);
    unfullscreen();
    grid_place_.show();
    if (focus_before_full_screen_ != nullptr) focus_before_full_screen_->grab_focus();
    focus_before_full_screen_ = nullptr;
  }
}

void TForm1::PointerMoved() {
  if (pointer_hidden_) SetPointerHidden(false);
  if (!full_screen_) return;
  pointer_hide_.disconnect();
  pointer_hide_ = Glib::signal_timeout().connect(
      [this] {
        SetPointerHidden(true);
        return false;
      },
      kPointerHideMs);
}

void TForm1::SetPointerHidden(bool hidden) {
  pointer_hidden_ = hidden;
  // On the page's own window (WebKit sets the page's cursors there) and the
  // window's.
  const Glib::RefPtr<Gdk::Cursor> cursor =
      hidden ? Gdk::Cursor::create(get_display(), Gdk::BLANK_CURSOR) : Glib::RefPtr<Gdk::Cursor>();
  for (Gtk::Widget* widget : {static_cast<Gtk::Widget*>(this), &WebBrowser1.view_widget()}) {
    if (Glib::RefPtr<Gdk::Window> window = widget->get_window()) window->set_cursor(cursor);
  }
}

bool TForm1::ListFocused() {
  Gtk::Widget* focus = get_focus();
  return focus != nullptr && focus->is_ancestor(NextGrid1);
}

bool TForm1::OnKeyPress(GdkEventKey* event) {
  // The window sees each key before the widget with the focus: the page
  // cannot take these, and the list's letters are typed names here.
  const KeyPlace place{full_screen_, ListFocused(), typing_.TypingNumber(), typing_.TypingName()};
  const std::optional<WindowAction> action = WindowKeyAction(event->keyval, event->state, place);
  return action && DoKey(*action, event->keyval);
}

bool TForm1::DoKey(WindowAction action, guint keyval) {
  switch (action) {
    case WindowAction::kFullScreenOnOff: SetFullScreen(!full_screen_); break;
    case WindowAction::kLeaveFullScreen: SetFullScreen(false); break;
    case WindowAction::kSoundOffOn: ToggleMute(); break;
    case WindowAction::kPlayPause: SetPaused(!WebBrowser1.paused()); break;
    case WindowAction::kNextChannel: NextGrid1.MoveBy(1); break;
    case WindowAction::kPreviousChannel: NextGrid1.MoveBy(-1); break;
    case WindowAction::kPageOfChannelsDown: NextGrid1.MoveBy(NextGrid1.PageRows()); break;
    case WindowAction::kPageOfChannelsUp: NextGrid1.MoveBy(-NextGrid1.PageRows()); break;
    case WindowAction::kTypeDigit: typing_.TypeDigit(KeyDigit(keyval)); break;
    case WindowAction::kSelectNumber: typing_.SelectNumber(); break;
    case WindowAction::kTakeBackDigit: typing_.TakeBackDigit(); break;
    case WindowAction::kEndNumber: typing_.EndNumber(); break;
    case WindowAction::kTypeLetter: return typing_.TypeLetter(gdk_keyval_to_unicode(keyval));
    case WindowAction::kTakeBackLetter: typing_.TakeBackLetter(); break;
    case WindowAction::kChannelBefore: LastChannel(); break;
  }
  return true;
}

TypedEntry::Hooks TForm1::TypingHooks() {
  return {[this](const std::string& typed) {
            if (typed.empty()) {
              WebBrowser1.notices().HideTyped();
            } else {
              WebBrowser1.notices().ShowTyped(typed);
            }
          },
          [this](const std::string& hint) { WebBrowser1.notices().ShowHint(hint); },
          [this](int row) { NextGrid1.Highlight(row); },
          // As a click on the row would: the list's handlers decide.
          [this](int row) { NextGrid1.SelectRow(row); },
          // Under the lock too: what the list selects since then never plays.
          [this] { return watched_row_; }};
}

void TForm1::ToggleMute() {
  WebBrowser1.SetMuted(!WebBrowser1.muted());
  media_controls_->SetMuted(WebBrowser1.muted());
  // The key that works where the focus is: in the list, letters find names.
  const char* hint = !WebBrowser1.muted() ? Tr("Sound on.")
                     : ListFocused()      ? Tr("Sound off. Press Ctrl+M to turn it on.")
                                          : Tr("Sound off. Press M to turn it on.");
  WebBrowser1.notices().ShowHint(hint);
}

void TForm1::SetPaused(bool paused) {
  if (paused == WebBrowser1.paused()) return;
  if (!paused) {
    WebBrowser1.Resume();
    WebBrowser1.notices().ShowHint(Tr("Playing live."));
  } else if (WebBrowser1.Pause()) {
    WebBrowser1.notices().ShowHint(Tr("Paused. Press Play to go on."));
  } else {
    WebBrowser1.notices().ShowHint(Tr("Nothing is playing to pause."));
  }
}

void TForm1::LastChannel() {
  if (watched_before_row_ < 0 || watched_before_row_ >= NextGrid1.RowCount()) {
    WebBrowser1.notices().ShowHint(Tr("No channel was watched before this one."));
    return;
  }
  // As a click on the row would: the list's handlers decide (the lock holds).
  const int row = watched_before_row_;
  NextGrid1.SelectRow(row);
  if (!ListLocked) {
    WebBrowser1.notices().ShowHint(
        Fill(Tr("Back to {}. Backspace returns."), {ChannelTitle(NextGrid1.ShownRowText(row))}));
  }
}

void TForm1::on_show() {
  // The show signal's class handler maps the window and runs before any
  // connected handler: the check runs here, ahead of it, while the window is
  // not yet on the screen.
  FormShow();
  Gtk::Window::on_show();
}

void TForm1::FormCreate(ChannelFilesReader& channel_files) {
  channel_files.HandOver(ServerHost, NextGrid1);
  WebBrowser1.SetStreamingServer(ServerHost);
  // The empty view says how to start.
  if (NextGrid1.RowCount() > 0)
    WebBrowser1.notices().ShowNotice(Tr("Select a channel in the list to watch it."));
}

void TForm1::FormShow() {
  // Only where the platform knows where the pointer is (see PointerScreenX).
  const std::optional<int> x = PointerScreenX(get_display()->gobj());
  if (x && *x < 100) ShowMessage("OK");
}

void TForm1::NextGrid1MouseDown(guint button, guint, double, double) {
  if (button == GDK_BUTTON_SECONDARY) ListLocked = true;
}

void TForm1::NextGrid1SelectCell(int column, int row) {
  if (ListLocked) return;
  const std::string entry = NextGrid1.GetCellText(column, row);
  const std::string shown = NextGrid1.ShownRowText(row);
  const std::string title = ChannelTitle(shown);
  // The notices name the channel as the banner does.
  WebBrowser1.Navigate(BuildPlayerAddress(entry, ServerHost), title);
  if (row != watched_row_) {
    watched_before_row_ = watched_row_;
    watched_row_ = row;
  }
  media_controls_->SetChannel(std::string(ChannelName(shown)), ++channels_told_);
  // The page changed while the list is hidden: say to what.
  if (full_screen_) WebBrowser1.notices().ShowBanner(title);
}

}  // namespace velnara::ui

#include "Unit1.h"

#include <algorithm>
#include <vector>

#include "channel_files.h"
#include "desktop/pointer.h"
#include "message_boxes.h"
#include "player_address.h"
#include "resources.h"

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
      browser_place_(layout.Get<Gtk::Box>("WebBrowser1Place")) {
  // Code run by the construction may already reach the window through Form1.
  Form1 = this;
  move(206, 166);
  set_icon_list(ProgramIcons());

  NextGrid1.set_name("NextGrid1");
  NextGrid1.set_size_request(1, -1);
  grid_place_.pack_start(NextGrid1, Gtk::PACK_EXPAND_WIDGET);
  WebBrowser1.view_widget().set_name("WebBrowser1");
  browser_place_.pack_start(WebBrowser1.widget(), Gtk::PACK_EXPAND_WIDGET);
  WebBrowser1.signal_page_fullscreen().connect(sigc::mem_fun(*this, &TForm1::SetFullScreen));
  signal_key_press_event().connect(sigc::mem_fun(*this, &TForm1::OnKeyPress), /*after=*/false);
  sSplitter1.signal_focus().connect(sigc::mem_fun(*this, &TForm1::OnSplitterFocus),
                                    /*after=*/false);
  sSplitter1.show_all();

  NextGrid1.signal_mouse_down().connect(sigc::mem_fun(*this, &TForm1::NextGrid1MouseDown));
  NextGrid1.signal_select_cell().connect(sigc::mem_fun(*this, &TForm1::NextGrid1SelectCell));
  NextGrid1.signal_select_cell().connect(sigc::mem_fun(*this, &TForm1::ShowBanner));
  NextGrid1.signal_typed().connect(sigc::mem_fun(*this, &TForm1::ShowTypedName));
  // Motion over the picture, seen before the page sees it.
  WebBrowser1.view_widget().add_events(Gdk::POINTER_MOTION_MASK);
  WebBrowser1.view_widget().signal_motion_notify_event().connect(
      [this](GdkEventMotion*) {
        PointerMoved();
        return false;
      },
      /*after=*/false);
  screen_keeper_ = std::make_unique<ScreenKeeper>(*this, session_bus);
  media_controls_ = std::make_unique<MediaControls>(
      session_bus, MediaControls::Hooks{[this] { NextGrid1.MoveBy(1); },
                                        [this] { NextGrid1.MoveBy(-1); }, [this] { present(); }});
  WebBrowser1.signal_playing_changed().connect([this] {
    if (screen_keeper_) screen_keeper_->Update(WebBrowser1.playing());
    if (media_controls_) media_controls_->SetPlaying(WebBrowser1.playing());
  });
  first_layout_ =
      sSplitter1.signal_size_allocate().connect(sigc::mem_fun(*this, &TForm1::OnFirstLayout));

  // An error in the create handler is shown, and the window is built all the same.
  try {
    FormCreate(channel_files);
  } catch (...) {
    ShowCurrentException();
  }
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
    WebBrowser1.ShowHint("Full screen: press Esc to leave.");
    PointerMoved();
  } else {
    WebBrowser1.LeavePageFullscreen();
    WebBrowser1.HideHintAndBanner();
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
  // cannot take these.
  const guint key = event->keyval;
  const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  const bool other_modifier = (event->state & (GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
  if (key == GDK_KEY_F11) {
    SetFullScreen(!full_screen_);
    return true;
  }
  if (key == GDK_KEY_Escape && !typed_number_.empty()) {
    EndTypedNumber();
    return true;
  }
  if (key == GDK_KEY_Escape && full_screen_) {
    SetFullScreen(false);
    return true;
  }
  if (other_modifier) return false;
  // The media keys, wherever the focus is.
  switch (key) {
    case GDK_KEY_AudioMute: ToggleMute(); return true;
    case GDK_KEY_AudioNext: NextGrid1.MoveBy(1); return true;
    case GDK_KEY_AudioPrev: NextGrid1.MoveBy(-1); return true;
    default: break;
  }
  // M for the sound: everywhere but in the list, where letters find a
  // channel by its name; Ctrl+M there too.
  if ((key == GDK_KEY_m || key == GDK_KEY_M) && (ctrl || !ListFocused())) {
    ToggleMute();
    return true;
  }
  // Channel up and down: Ctrl+Up and Ctrl+Down everywhere; in full screen,
  // where the list is hidden, the arrows and page keys too.
  int step = 0;
  switch (key) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: step = -1; break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: step = 1; break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: step = full_screen_ && !ctrl ? -NextGrid1.PageRows() : 0; break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: step = full_screen_ && !ctrl ? NextGrid1.PageRows() : 0; break;
    default: break;
  }
  if (step != 0 && (ctrl || full_screen_)) {
    NextGrid1.MoveBy(step);
    return true;
  }
  // A channel's number, typed while the list has the focus or in full screen.
  int digit = -1;
  if (key >= GDK_KEY_0 && key <= GDK_KEY_9) digit = static_cast<int>(key - GDK_KEY_0);
  if (key >= GDK_KEY_KP_0 && key <= GDK_KEY_KP_9) digit = static_cast<int>(key - GDK_KEY_KP_0);
  if (digit >= 0 && !ctrl && (full_screen_ || ListFocused())) {
    // Ten digits hold every 32-bit number.
    if (typed_number_.size() < 10) typed_number_ += static_cast<char>('0' + digit);
    ShowTypedNumber();
    number_pause_.disconnect();
    number_pause_ = Glib::signal_timeout().connect(
        sigc::mem_fun(*this, &TForm1::OnTypedNumberPause), kNumberPauseMs);
    return true;
  }
  if (!typed_number_.empty() && (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter)) {
    SelectTypedNumber();
    return true;
  }
  if (!typed_number_.empty() && key == GDK_KEY_BackSpace) {
    typed_number_.pop_back();
    if (typed_number_.empty()) {
      EndTypedNumber();
    } else {
      ShowTypedNumber();
    }
    return true;
  }
  // Backspace, with nothing being typed: the channel watched before, where
  // the arrows change channels (a name being typed loses its last letter).
  if (key == GDK_KEY_BackSpace && !ctrl && !NextGrid1.TypingName() &&
      (full_screen_ || ListFocused())) {
    LastChannel();
    return true;
  }
  return false;
}

void TForm1::ToggleMute() {
  WebBrowser1.SetMuted(!WebBrowser1.muted());
  WebBrowser1.ShowHint(WebBrowser1.muted() ? "Sound off. Press M to turn it on." : "Sound on.");
}

void TForm1::LastChannel() {
  if (watched_before_row_ < 0 || watched_before_row_ >= NextGrid1.RowCount()) {
    WebBrowser1.ShowHint("No channel was watched before this one.");
    return;
  }
  // As a click on the row would: the list's handlers decide (the lock holds).
  const int row = watched_before_row_;
  NextGrid1.SelectRow(row);
  if (!ListLocked) {
    WebBrowser1.ShowHint("Back to " + ChannelTitle(NextGrid1.ShownRowText(row)) +
                         ". Backspace returns.");
  }
}

void TForm1::ShowTypedName(const std::string& typed) {
  if (typed.empty()) {
    WebBrowser1.HideTyped();
  } else {
    WebBrowser1.ShowTyped(typed);
  }
}

void TForm1::ShowTypedNumber() { WebBrowser1.ShowTyped("Channel " + typed_number_); }

bool TForm1::OnTypedNumberPause() {
  SelectTypedNumber();
  return false;
}

void TForm1::EndTypedNumber() {
  number_pause_.disconnect();
  typed_number_.clear();
  WebBrowser1.HideTyped();
}

void TForm1::SelectTypedNumber() {
  const std::string typed = typed_number_;
  EndTypedNumber();
  const std::optional<int32_t> number = TryParseInt32(typed);
  const int row = number ? NextGrid1.FindChannel(*number) : -1;
  if (row < 0) {
    WebBrowser1.ShowHint("No channel " + typed + ".");
    return;
  }
  // As a click on the row would: the list's handlers decide.
  NextGrid1.SelectRow(row);
}

void TForm1::ShowBanner(int, int row) {
  // The page changed (an unlocked list) while the list is hidden: say to what.
  if (full_screen_ && !ListLocked)
    WebBrowser1.ShowBanner(ChannelTitle(NextGrid1.ShownRowText(row)));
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
  // The empty view says how to start.
  if (NextGrid1.RowCount() > 0) WebBrowser1.ShowNotice("Select a channel in the list to watch it.");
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
  WebBrowser1.Navigate(BuildPlayerAddress(entry, ServerHost), NextGrid1.ShownRowText(row));
  if (row != watched_row_) {
    watched_before_row_ = watched_row_;
    watched_row_ = row;
  }
  media_controls_->SetChannel(std::string(ChannelName(NextGrid1.ShownRowText(row))),
                              ++channels_told_);
}

}  // namespace velnara::ui

#include "Unit1.h"

#include <algorithm>
#include <vector>

#include "channel_files.h"
#include "message_boxes.h"
#include "player_address.h"
#include "pointer.h"
#include "resources.h"

namespace velnara::ui {

TForm1* Form1 = nullptr;

std::unique_ptr<TForm1> TForm1::Create(FileOps& file_ops) {
  return Layout("Unit1.ui").CreateWindow<TForm1>("Form1", file_ops);
}

TForm1::TForm1(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&, const Layout& layout,
               FileOps& file_ops)
    : Gtk::Window(object),
      sSplitter1(layout.Get<Gtk::Paned>("sSplitter1")),
      file_ops_(file_ops),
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
  first_layout_ =
      sSplitter1.signal_size_allocate().connect(sigc::mem_fun(*this, &TForm1::OnFirstLayout));

  // An error in the create handler is shown, and the window is built all the same.
  try {
    FormCreate();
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
    grid_place_.hide();
    fullscreen();
    WebBrowser1.ShowHint("Full screen: press Esc to leave.");
  } else {
    unfullscreen();
    grid_place_.show();
  }
}

bool TForm1::OnKeyPress(GdkEventKey* event) {
  // Escape leaves full screen wherever the focus is.
  if (full_screen_ && event->keyval == GDK_KEY_Escape) {
    WebBrowser1.LeavePageFullscreen();
    SetFullScreen(false);
    return true;
  }
  return false;
}

void TForm1::on_show() {
  // The show signal's class handler maps the window and runs before any
  // connected handler: the check runs here, ahead of it, while the window is
  // not yet on the screen.
  FormShow();
  Gtk::Window::on_show();
}

void TForm1::FormCreate() { ReadChannelFiles(ServerHost, NextGrid1, file_ops_); }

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
  WebBrowser1.Navigate(BuildPlayerAddress(entry, ServerHost));
}

}  // namespace velnara::ui

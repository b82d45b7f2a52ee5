#include "Unit1.h"

#include <algorithm>

#include "channel_files.h"
#include "layout.h"
#include "message_boxes.h"
#include "player_address.h"
#include "skin.h"

namespace velnara::ui {

TForm1* Form1 = nullptr;
FileOps* ChannelFileOps = &SystemFileOps();
std::string ServerHost;
bool ListLocked = false;

TForm1* TForm1::Create() { return CreateFromLayout<TForm1>("Unit1.ui", "Form1"); }

TForm1::TForm1(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object) {
  // Code run by the construction may already reach the window through Form1.
  Form1 = this;
  move(206, 166);
  set_icon_list(ProgramIcons());

  builder->get_widget("sSplitter1", sSplitter1);
  Gtk::Box* grid_place = nullptr;
  Gtk::Box* browser_place = nullptr;
  builder->get_widget("NextGrid1Place", grid_place);
  builder->get_widget("WebBrowser1Place", browser_place);

  NextGrid1 = &grid_;
  grid_.set_size_request(1, -1);
  grid_place->pack_start(grid_, Gtk::PACK_EXPAND_WIDGET);
  WebBrowser1 = std::make_unique<WebBrowser>();
  browser_place->pack_start(WebBrowser1->widget(), Gtk::PACK_EXPAND_WIDGET);
  // Tab order: the list first, then the browser, although the browser stands
  // first in the splitter (GtkPaned keeps no focus chain of its own).
  sSplitter1->signal_focus().connect(
      [this, grid_place, browser_place](Gtk::DirectionType direction) {
        if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) return false;
        std::vector<Gtk::Widget*> order{grid_place, browser_place};
        if (direction == Gtk::DIR_TAB_BACKWARD) std::reverse(order.begin(), order.end());
        size_t i = 0;
        if (Gtk::Widget* current = sSplitter1->get_focus_child()) {
          while (i < order.size() && order[i] != current) ++i;
          if (i < order.size() && current->child_focus(direction)) return true;
          ++i;
        }
        for (; i < order.size(); ++i) {
          if (order[i]->child_focus(direction)) return true;
        }
        return false;
      },
      /*after=*/false);
  sSplitter1->show_all();

  grid_.signal_mouse_down().connect(sigc::mem_fun(*this, &TForm1::NextGrid1MouseDown));
  grid_.signal_select_cell().connect(sigc::mem_fun(*this, &TForm1::NextGrid1SelectCell));
  first_layout_ = signal_size_allocate().connect(sigc::mem_fun(*this, &TForm1::OnFirstLayout));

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

void TForm1::OnFirstLayout(Gtk::Allocation& allocation) {
  // The list keeps its designed width at the right edge, whatever size the
  // window first gets; afterwards only the splitter changes it.
  first_layout_.disconnect();
  sSplitter1->set_position(std::max(0, allocation.get_width() - NextGrid::kDefaultWidth - 1));
}

void TForm1::on_show() {
  // The show signal's class handler maps the window and runs before any
  // connected handler: the check runs here, ahead of it, while the window is
  // not yet on the screen.
  FormShow();
  Gtk::Window::on_show();
}

void TForm1::FormCreate() { ReadChannelFiles(ServerHost, *NextGrid1, *ChannelFileOps); }

void TForm1::FormShow() {
  int x = 0, y = 0;
  get_display()->get_default_seat()->get_pointer()->get_position(x, y);
  if (x < 100) ShowMessage("OK");
}

void TForm1::NextGrid1MouseDown(guint button, guint, double, double) {
  if (button == GDK_BUTTON_SECONDARY) ListLocked = true;
}

void TForm1::NextGrid1SelectCell(int column, int row) {
  if (ListLocked) return;
  const std::string entry = NextGrid1->GetCellText(column, row);
  WebBrowser1->Navigate(BuildPlayerAddress(entry, ServerHost));
}

}  // namespace velnara::ui

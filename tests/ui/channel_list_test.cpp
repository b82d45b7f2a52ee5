// The channel list under real mouse and keyboard input: the order of its
// events, selection by mouse and keys, its colours, tooltips and scale.
#include <gtest/gtest.h>

#include <memory>

#include "Unit1.h"
#include "ui_test_support.h"

namespace velnara::ui {
namespace {

using testing::ClickAt;
using testing::Key;
using testing::PumpUntil;
using Events = std::vector<std::string>;

// Screen position of the middle of a row of the main window's list.
constexpr int kListX = 206 + 648 + 60;
int RowY(int row) { return 166 + row * ChannelList::kRowHeight + ChannelList::kRowHeight / 2; }

class GridTest : public testing::WindowTest {
 protected:
  void Open(const std::string& list) {
    Write("server.txt", "127.0.0.1\n");
    Write("list.txt", list);
    // Locked from the start, so that selections load nothing in these tests.
    form_ = TForm1::Create();
    form_->ListLocked = true;
    grid().signal_mouse_down().connect([this](guint button, guint, double, double) {
      events.push_back("down " + std::to_string(button));
    });
    grid().signal_select_cell().connect([this](int col, int row) {
      events.push_back("select " + std::to_string(col) + "," + std::to_string(row));
    });
    ASSERT_TRUE(testing::ShowOnScreen(*form_, form_->NextGrid1));
    testing::Drain();
  }
  void TearDown() override {
    form_.reset();
    WindowTest::TearDown();
  }
  ChannelList& grid() { return form_->NextGrid1; }
  // Takes the events seen so far.
  Events Take() {
    testing::Drain();
    return std::exchange(events, {});
  }
  // The colour on the screen at a point of the list, as "r,g,b", read off
  // the X server as a screenshot would.
  std::string PixelAt(int x, int y) {
    testing::Drain();
    gdk_display_sync(form_->get_display()->gobj());
    std::string out, err;
    Glib::spawn_sync(std::string(),
                     std::vector<std::string>{
                         "import", "-window", "root", "-crop",
                         "1x1+" + std::to_string(206 + 648 + x) + "+" + std::to_string(166 + y),
                         "-depth", "8", "txt:-"},
                     Glib::SPAWN_SEARCH_PATH, Glib::SlotSpawnChildSetup(), &out, &err);
    // "0,0: (255,255,255)  #FFFFFF  white"
    const size_t hash = out.find(" #");
    if (hash == std::string::npos || out.size() < hash + 8) return "none: " + err;
    std::string rgb;
    for (int i = 0; i < 3; ++i) {
      if (i) rgb += ",";
      rgb += std::to_string(std::stoi(out.substr(hash + 2 + 2 * i, 2), nullptr, 16));
    }
    return rgb;
  }
  std::unique_ptr<TForm1> form_;
  Events events;
};

TEST_F(GridTest, MousePressesAreReportedBeforeTheSelection) {
  Open("Zero|0,\nOne|1,\nTwo|2,\n");
  ClickAt(kListX, RowY(1));
  EXPECT_EQ(Take(), (Events{"down 1", "select 0,1"}));
  // A press on the selected row reports it again.
  ClickAt(kListX, RowY(1));
  EXPECT_EQ(Take(), (Events{"down 1", "select 0,1"}));
  // Right and middle presses are reported and select nothing.
  ClickAt(kListX, RowY(2), 3);
  ClickAt(kListX, RowY(0), 2);
  EXPECT_EQ(Take(), (Events{"down 3", "down 2"}));
  EXPECT_EQ(grid().SelectedRow(), 1);
  // Below the last row: the press is reported, nothing is selected.
  ClickAt(kListX, RowY(10));
  EXPECT_EQ(Take(), (Events{"down 1"}));
  EXPECT_EQ(grid().SelectedRow(), 1);
}

TEST_F(GridTest, KeyboardMovesTheSelection) {
  Open("Zero|0,\nOne|1,\nTwo|2,\nThree|3,\n");
  ClickAt(kListX, RowY(0));
  Take();
  Key("Down");
  Key("Down");
  Key("Up");
  Key("End");
  Key("Down");  // at the last row: nothing new
  Key("Home");
  Key("Up");  // at the first row: nothing new
  EXPECT_EQ(Take(), (Events{"select 0,1", "select 0,2", "select 0,1", "select 0,3", "select 0,0"}));
}

TEST_F(GridTest, SelectionColoursAndGridLines) {
  Open("A|1,\nB|2,\n");
  const int right = 135, mid = ChannelList::kRowHeight / 2, line = ChannelList::kRowHeight - 1;
  ClickAt(kListX, RowY(0));
  const std::string focused = PixelAt(right, mid);
  EXPECT_NE(focused, "255,255,255");
  // Grid lines are white under the rows that hold data, and absent below them.
  EXPECT_EQ(PixelAt(right, line), "255,255,255");
  EXPECT_EQ(PixelAt(right, ChannelList::kRowHeight + line), "255,255,255");
  EXPECT_NE(PixelAt(right, 2 * ChannelList::kRowHeight + line), "255,255,255");
  // Without the focus the selection is white.
  form_->WebBrowser1.view_widget().grab_focus();
  EXPECT_TRUE(PumpUntil([&] { return PixelAt(right, mid) == "255,255,255"; }));
  grid().get_children()[0]->grab_focus();
  EXPECT_TRUE(PumpUntil([&] { return PixelAt(right, mid) == focused; }));
}

// The shown text of a row: an ellipsis only where the text was cut, whatever
// the flag held before.
TEST(ShownText, EllipsisOnlyWhenCut) {
  CellStore cells;
  cells.AddRows(2);
  cells.Set(0, "Channel one|1,HD");
  cells.Set(1, std::string("N\0ul|7,", 7) + std::string(600, 'x'));
  for (const bool before : {false, true}) {
    bool cut = before;
    EXPECT_EQ(ChannelList::ShownText(cells, 0, 512, &cut), "Channel one|1,HD");
    EXPECT_FALSE(cut);
    cut = before;
    EXPECT_EQ(ChannelList::ShownText(cells, 1, 16, &cut), "N\u2400ul|7,xxxxxxxxx\u2026");
    EXPECT_TRUE(cut);
  }
}

// A row that fits is drawn as it is: no ellipsis after its text. The drawn
// pixels are read back from the X server.
TEST_F(GridTest, RowsThatFitAreDrawnWithoutAnEllipsis) {
  const std::vector<std::string> rows{"A|1,HD", "Channel one|1,HD", "B"};
  std::string list;
  for (const auto& row : rows) list += row + "\n";
  Open(list);
  Gtk::Widget& area = *grid().get_children()[0];
  testing::Drain();
  gdk_display_sync(form_->get_display()->gobj());
  const int width = area.get_allocated_width();
  auto shot = Gdk::Pixbuf::create(area.get_window(), 0, 0, width, 3 * ChannelList::kRowHeight);
  ASSERT_TRUE(shot);
  const guint8* pixels = shot->get_pixels();
  auto at = [&](int x, int y) {
    const guint8* p = pixels + y * shot->get_rowstride() + x * shot->get_n_channels();
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  const int background = at(width - 2, 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The rightmost pixel of text in the row, above its grid line.
    int rightmost = -1;
    const int top = static_cast<int>(i) * ChannelList::kRowHeight;
    for (int y = top; y < top + ChannelList::kRowHeight - 1; ++y) {
      for (int x = 0; x < width; ++x) {
        if (at(x, y) != background) rightmost = std::max(rightmost, x);
      }
    }
    int text_w = 0, text_h = 0;
    area.create_pango_layout(rows[i])->get_pixel_size(text_w, text_h);
    EXPECT_GT(rightmost, 0) << rows[i];
    EXPECT_LE(rightmost, 3 + text_w + 1) << rows[i] << ": something is drawn after the text";
  }
}

TEST_F(GridTest, TooltipShowsTheWholeTextPlain) {
  const std::string long_entry = "<b>A very long channel name</b> & more|12,with extra text";
  Open("Short|1,\n" + long_entry + "\n");
  auto tooltip_text = [] {
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
      if (w->get_type_hint() != Gdk::WINDOW_TYPE_HINT_TOOLTIP || !w->get_mapped()) continue;
      std::vector<Gtk::Widget*> todo{w};
      while (!todo.empty()) {
        Gtk::Widget* widget = todo.back();
        todo.pop_back();
        if (auto* label = dynamic_cast<Gtk::Label*>(widget)) return label->get_label();
        if (auto* box = dynamic_cast<Gtk::Container*>(widget)) {
          for (Gtk::Widget* child : box->get_children()) todo.push_back(child);
        }
      }
    }
    return Glib::ustring();
  };
  // Two moves: the first enters the list, the second asks for the tooltip.
  testing::XDo({"mousemove", std::to_string(kListX), std::to_string(RowY(1))});
  testing::XDo({"mousemove", std::to_string(kListX + 2), std::to_string(RowY(1))});
  EXPECT_TRUE(PumpUntil([&] { return !tooltip_text().empty(); }));
  EXPECT_EQ(tooltip_text(), long_entry);
  // A row that fits has no tooltip.
  testing::XDo({"mousemove", std::to_string(kListX), std::to_string(RowY(0))});
  EXPECT_TRUE(PumpUntil([&] { return tooltip_text().empty(); }));
}

TEST_F(GridTest, AMillionRows) {
  Open("");
  const int rows = 1'000'000;
  for (int i = 0; i < rows; ++i) {
    grid().AddRow(1);
    grid().SetCellText(0, i, "Channel " + std::to_string(i) + "|" + std::to_string(i) + ",");
  }
  ClickAt(kListX, RowY(0));
  Key("End");
  EXPECT_TRUE(PumpUntil([&] { return grid().SelectedRow() == rows - 1; }));
  const int visible = 464 / ChannelList::kRowHeight;
  EXPECT_EQ(grid().TopRow(), rows - visible);
  // The last row is drawn at the bottom of the list.
  EXPECT_EQ(grid().RowAt((visible - 1) * ChannelList::kRowHeight + 1), rows - 1);
  EXPECT_EQ(grid().GetCellText(0, rows - 1), "Channel 999999|999999,");
  Key("Page_Up");
  EXPECT_EQ(grid().SelectedRow(), rows - 1 - (visible - 1));
}

}  // namespace
}  // namespace velnara::ui

// The channel list under real mouse and keyboard input: the order of its
// events, selection by mouse and keys, its colours, tooltips and scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>

#include "Unit1.h"
#include "channel_list_accessible.h"
#include "ui_test_support.h"
#include "windows1251_encoder.h"

namespace velnara::ui {
namespace {

using testing::ClickAt;
using testing::Key;
using testing::PumpUntil;
using Events = std::vector<std::string>;

// A reference to an ATK object, given up at the end of the scope.
struct AtkDeleter {
  void operator()(AtkObject* object) const { g_object_unref(object); }
};
using AtkPtr = std::unique_ptr<AtkObject, AtkDeleter>;

AtkPtr Child(AtkObject* parent, int index) {
  return AtkPtr(atk_object_ref_accessible_child(parent, index));
}

bool HasState(AtkObject* object, AtkStateType state) {
  AtkStateSet* states = atk_object_ref_state_set(object);
  const bool has = atk_state_set_contains_state(states, state);
  g_object_unref(states);
  return has;
}

std::string Name(AtkObject* object) {
  const char* name = object != nullptr ? atk_object_get_name(object) : nullptr;
  return name != nullptr ? name : "(none)";
}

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
  AtkObject* accessible() { return gtk_widget_get_accessible(grid().RowsWidget().gobj()); }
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

TEST_F(GridTest, ScreenReaderSeesTheListAndItsRows) {
  const std::string long_entry = std::string(5000, 'x') + "|3,";
  Open(velnara::testing::EncodeWindows1251("Первый|1,\r\n") + std::string("Nul\0Row|2,\r\n", 12) +
       long_entry + "\r\nLast|4,\r\n");
  AtkObject* list = accessible();
  // No row object exists until one is asked for.
  EXPECT_EQ(AccessibleKeptRows(list), 0u);
  EXPECT_EQ(atk_object_get_role(list), ATK_ROLE_LIST);
  EXPECT_EQ(Name(list), "Channels");
  EXPECT_TRUE(ATK_IS_SELECTION(list));
  EXPECT_TRUE(HasState(list, ATK_STATE_MANAGES_DESCENDANTS));
  ASSERT_EQ(atk_object_get_n_accessible_children(list), 4);

  AtkPtr first = Child(list, 0);
  EXPECT_EQ(atk_object_get_role(first.get()), ATK_ROLE_LIST_ITEM);
  EXPECT_EQ(Name(first.get()), "Первый|1,");
  EXPECT_EQ(atk_object_get_parent(first.get()), list);
  EXPECT_EQ(atk_object_get_index_in_parent(first.get()), 0);
  // Asked again: the same object.
  EXPECT_EQ(Child(list, 0).get(), first.get());
  // NUL shown, as the list draws it; a huge entry bounded, as in its tooltip.
  EXPECT_EQ(Name(Child(list, 1).get()), "Nul\u2400Row|2,");
  const std::string long_name = Name(Child(list, 2).get());
  EXPECT_EQ(long_name, std::string(ChannelList::kMaxTooltipBytes, 'x') + "\u2026");
  EXPECT_EQ(Child(list, 4), nullptr);
  EXPECT_EQ(Child(list, -1), nullptr);
  EXPECT_EQ(AccessibleKeptRows(list), 3u);

  for (AtkStateType state : {ATK_STATE_SELECTABLE, ATK_STATE_FOCUSABLE, ATK_STATE_VISIBLE,
                             ATK_STATE_SHOWING, ATK_STATE_ENABLED}) {
    EXPECT_TRUE(HasState(first.get(), state)) << atk_state_type_get_name(state);
  }
  EXPECT_FALSE(HasState(first.get(), ATK_STATE_SELECTED));

  // Where each row is drawn, on the screen: the point a click on row 2
  // lands on is inside row 2's extents, and finds row 2.
  gint x, y, w, h, list_x, list_y, list_w, list_h;
  atk_component_get_extents(ATK_COMPONENT(list), &list_x, &list_y, &list_w, &list_h, ATK_XY_SCREEN);
  AtkPtr third = Child(list, 2);
  atk_component_get_extents(ATK_COMPONENT(third.get()), &x, &y, &w, &h, ATK_XY_SCREEN);
  EXPECT_EQ(x, list_x);
  EXPECT_EQ(w, list_w);
  EXPECT_EQ(y, list_y + 2 * ChannelList::kRowHeight);
  EXPECT_EQ(h, ChannelList::kRowHeight);
  EXPECT_TRUE(kListX >= x && kListX < x + w && RowY(2) >= y && RowY(2) < y + h);
  AtkPtr at_point(
      atk_component_ref_accessible_at_point(ATK_COMPONENT(list), kListX, RowY(2), ATK_XY_SCREEN));
  EXPECT_EQ(at_point.get(), third.get());
  // Below the last row: none.
  EXPECT_EQ(AtkPtr(atk_component_ref_accessible_at_point(ATK_COMPONENT(list), kListX, RowY(10),
                                                         ATK_XY_SCREEN)),
            nullptr);
}

TEST_F(GridTest, ScreenReaderFollowsTheSelection) {
  Open("Zero|0,\nOne|1,\nTwo|2,\n");
  AtkObject* list = accessible();
  Events heard;
  g_signal_connect(
      list, "active-descendant-changed", G_CALLBACK(+[](AtkObject*, gpointer row, Events* heard) {
        heard->push_back("active " +
                         std::to_string(atk_object_get_index_in_parent(ATK_OBJECT(row))));
      }),
      &heard);
  g_signal_connect(list, "selection-changed",
                   G_CALLBACK(+[](AtkObject*, Events* heard) { heard->push_back("selection"); }),
                   &heard);
  AtkPtr zero = Child(list, 0);
  g_signal_connect(zero.get(), "state-change",
                   G_CALLBACK(+[](AtkObject*, const char* state, gboolean on, Events* heard) {
                     heard->push_back(std::string("row 0 ") + state + (on ? " on" : " off"));
                   }),
                   &heard);

  ClickAt(kListX, RowY(0));
  EXPECT_EQ(Take(), (Events{"down 1", "select 0,0"}));
  EXPECT_EQ(heard, (Events{"row 0 selected on", "row 0 focused on", "active 0", "selection"}));
  EXPECT_TRUE(HasState(zero.get(), ATK_STATE_SELECTED));
  EXPECT_TRUE(HasState(zero.get(), ATK_STATE_FOCUSED));
  heard.clear();

  Key("Down");
  EXPECT_EQ(Take(), (Events{"select 0,1"}));
  EXPECT_EQ(heard, (Events{"row 0 selected off", "row 0 focused off", "active 1", "selection"}));
  EXPECT_FALSE(HasState(zero.get(), ATK_STATE_SELECTED));
  EXPECT_TRUE(atk_selection_is_child_selected(ATK_SELECTION(list), 1));
  EXPECT_EQ(atk_selection_get_selection_count(ATK_SELECTION(list)), 1);
  AtkPtr selected(atk_selection_ref_selection(ATK_SELECTION(list), 0));
  EXPECT_EQ(Name(selected.get()), "One|1,");
  heard.clear();

  // Selected through ATK: as a click on the row, through the list's handlers.
  EXPECT_TRUE(atk_selection_add_selection(ATK_SELECTION(list), 2));
  EXPECT_EQ(grid().SelectedRow(), 2);
  EXPECT_EQ(Take(), (Events{"select 0,2"}));
  EXPECT_EQ(heard, (Events{"active 2", "selection"}));
  // The selected row again is reported again, as a click on it would be.
  EXPECT_TRUE(atk_selection_add_selection(ATK_SELECTION(list), 2));
  EXPECT_EQ(Take(), (Events{"select 0,2"}));
  EXPECT_FALSE(atk_selection_add_selection(ATK_SELECTION(list), 3));
  EXPECT_FALSE(atk_selection_add_selection(ATK_SELECTION(list), -1));
  EXPECT_FALSE(atk_selection_clear_selection(ATK_SELECTION(list)));
  EXPECT_EQ(grid().SelectedRow(), 2);
  EXPECT_EQ(Take(), Events{});
}

// Typing a name moves the highlight: seen and heard as any selection, and
// scrolled into view, but not reported, so that nothing opens.
TEST_F(GridTest, AHighlightIsSeenAndHeardButNotReported) {
  std::string list;
  for (int i = 0; i < 100; ++i)
    list += "Row " + std::to_string(i) + "|" + std::to_string(i) + ",\n";
  Open(list);
  AtkObject* accessible_list = accessible();
  Events heard;
  const gulong active = g_signal_connect(
      accessible_list, "active-descendant-changed",
      G_CALLBACK(+[](AtkObject*, gpointer row, Events* heard) {
        heard->push_back("active " +
                         std::to_string(atk_object_get_index_in_parent(ATK_OBJECT(row))));
      }),
      &heard);
  const gulong selection = g_signal_connect(
      accessible_list, "selection-changed",
      G_CALLBACK(+[](AtkObject*, Events* heard) { heard->push_back("selection"); }), &heard);
  // Right of the text, left of the scrollbar over the rows' right end.
  const int right = 100, mid = ChannelList::kRowHeight / 2;
  ClickAt(kListX, RowY(0));
  EXPECT_EQ(Take(), (Events{"down 1", "select 0,0"}));
  const std::string selected = PixelAt(right, mid);
  const std::string plain = PixelAt(right, ChannelList::kRowHeight + mid);
  ASSERT_NE(selected, plain);
  heard.clear();

  grid().Highlight(1);
  EXPECT_EQ(Take(), Events{});
  EXPECT_EQ(heard, (Events{"active 1", "selection"}));
  EXPECT_EQ(grid().SelectedRow(), 1);
  EXPECT_TRUE(HasState(Child(accessible_list, 1).get(), ATK_STATE_SELECTED));
  EXPECT_TRUE(HasState(Child(accessible_list, 1).get(), ATK_STATE_FOCUSED));
  EXPECT_FALSE(HasState(Child(accessible_list, 0).get(), ATK_STATE_SELECTED));
  EXPECT_TRUE(PumpUntil([&] { return PixelAt(right, ChannelList::kRowHeight + mid) == selected; }));
  EXPECT_EQ(PixelAt(right, mid), plain);
  heard.clear();

  // Far down: scrolled into view.
  grid().Highlight(90);
  EXPECT_EQ(Take(), Events{});
  EXPECT_EQ(heard, (Events{"active 90", "selection"}));
  EXPECT_LE(grid().TopRow(), 90);
  EXPECT_LT(90, grid().TopRow() + grid().VisibleRows());
  // The same row again: nothing new to hear; scrolled back into view.
  heard.clear();
  grid().Highlight(0);
  grid().Highlight(0);
  EXPECT_EQ(heard, (Events{"active 0", "selection"}));
  EXPECT_EQ(grid().TopRow(), 0);
  // None: nothing selected, and a screen reader told so.
  heard.clear();
  grid().Highlight(-1);
  EXPECT_EQ(grid().SelectedRow(), -1);
  EXPECT_EQ(atk_selection_get_selection_count(ATK_SELECTION(accessible_list)), 0);
  EXPECT_EQ(heard, Events{"selection"});
  // Past the rows: nothing changes.
  grid().Highlight(100);
  grid().Highlight(-2);
  EXPECT_EQ(grid().SelectedRow(), -1);
  EXPECT_EQ(Take(), Events{});
  // The arrows move on from a highlight as from any selection.
  grid().Highlight(5);
  testing::Key("Down");
  EXPECT_EQ(Take(), (Events{"select 0,6"}));
  g_signal_handler_disconnect(accessible_list, active);
  g_signal_handler_disconnect(accessible_list, selection);
}

TEST_F(GridTest, ScreenReaderHearsOfRowsAddedAndOfTheListGoing) {
  Open("Zero|0,\n");
  AtkObject* list = accessible();
  std::vector<guint> added;
  g_signal_connect(list, "children-changed::add",
                   G_CALLBACK(+[](AtkObject*, guint index, gpointer, std::vector<guint>* added) {
                     added->push_back(index);
                   }),
                   &added);
  for (int i = 1; i <= 3; ++i) {
    grid().AddRow(1);
    grid().SetCellText(0, i, "Row " + std::to_string(i));
  }
  // Rows added together are told of once, from the first of them.
  EXPECT_TRUE(PumpUntil([&] { return !added.empty(); }));
  testing::Drain();
  EXPECT_EQ(added, std::vector<guint>{1});
  EXPECT_EQ(atk_object_get_n_accessible_children(list), 4);
  EXPECT_EQ(Name(Child(list, 3).get()), "Row 3");

  // A row held by a client outlives the list, as a defunct object.
  AtkPtr row = Child(list, 3);
  g_object_ref(list);
  form_.reset();
  EXPECT_TRUE(HasState(row.get(), ATK_STATE_DEFUNCT));
  EXPECT_EQ(Name(row.get()), "(none)");
  EXPECT_EQ(atk_object_get_n_accessible_children(list), 0);
  g_object_unref(list);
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

  // A screen reader's view: every row counted, any row named on demand, and
  // a bounded number of row objects kept however many are asked for.
  AtkObject* list = accessible();
  EXPECT_EQ(atk_object_get_n_accessible_children(list), rows);
  EXPECT_EQ(Name(Child(list, rows - 10).get()), "Channel 999990|999990,");
  for (int i = 0; i < 10'000; ++i) Child(list, i * 100);
  EXPECT_LE(AccessibleKeptRows(list), kMaxKeptRows);
  AtkPtr selected(atk_selection_ref_selection(ATK_SELECTION(list), 0));
  EXPECT_EQ(atk_object_get_index_in_parent(selected.get()), grid().SelectedRow());
}

// The channel-number index is built in idle steps, sorted runs merged
// later; a lookup before it is complete completes it at once. Either way
// every number finds its first row, also among rows added afterwards.
TEST_F(GridTest, ChannelNumbersIndexedInStepsFindTheirFirstRow) {
  Open("");
  std::map<int, int> first;
  auto add = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int row = grid().RowCount();
      // 0-59,999 out of order, each on rows far apart; every 97th row has no
      // number that converts.
      const int number = static_cast<int>(int64_t{row} * 7919 % 60'000);
      grid().AddRow(1);
      grid().SetCellText(0, row, row % 97 == 0 ? "None| x," : "C|" + std::to_string(number) + ",");
      if (row % 97 != 0) first.emplace(number, row);
    }
  };
  auto check = [&] {
    for (int number = -1; number <= 60'000; ++number) {
      const auto it = first.find(number);
      ASSERT_EQ(grid().FindChannel(number), it == first.end() ? -1 : it->second) << number;
    }
  };
  // Built in idle time alone.
  add(150'000);
  ASSERT_TRUE(PumpUntil([&] { return grid().Indexed(); }, 30));
  check();
  // Rows added: a few idle steps, then a lookup completes the index.
  add(90'000);
  int steps = 0;
  PumpUntil([&] { return ++steps == 4; });
  check();
  // And more, left to idle time again.
  add(70'000);
  ASSERT_TRUE(PumpUntil([&] { return grid().Indexed(); }, 30));
  check();
}

}  // namespace
}  // namespace velnara::ui

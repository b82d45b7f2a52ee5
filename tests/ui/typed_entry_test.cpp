// A channel's number and a name typed to find a channel: what the window is
// told to show and to select, keystroke by keystroke, pauses included.
#include "typed_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "settings.h"
#include "ui_test_support.h"

namespace velnara::ui {
namespace {

using Log = std::vector<std::string>;

// Short pauses: a "pause" step runs the main loop until they end, and no
// other step runs it, so a pause never comes between two keystrokes.
constexpr TypingPauses kShortPauses{1, 1};

class Typing {
 public:
  explicit Typing(const std::vector<std::string>& rows)
      : entry_(list_,
               {[this](const std::string& typed) { log_.push_back("typed " + typed); },
                [this](const std::string& hint) { log_.push_back("hint " + hint); },
                [this](int row) {
                  // What the list then holds as its selection.
                  list_.Highlight(row);
                  log_.push_back("highlight " + std::to_string(list_.SelectedRow()));
                },
                [this](int row) { list_.SelectRow(row); }, [this] { return playing_; }},
               kShortPauses) {
    list_.AddRow(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) list_.SetCellText(0, static_cast<int>(i), rows[i]);
    // What the window's handler hears: each row the list reports, which then
    // plays.
    list_.signal_select_cell().connect([this](int, int row) {
      log_.push_back("select " + std::to_string(row));
      playing_ = row;
    });
  }

  // A step as the window's keys reach the entry: a digit or another
  // character, Return, Escape, BackSpace (a digit while a number is typed,
  // else a letter), or "pause"; or what moves the list by other means: "Down"
  // (as the arrow key) or "click N" (on row N).
  void Step(const std::string& step) {
    if (step == "pause") {
      ASSERT_TRUE(
          testing::PumpUntil([this] { return !entry_.TypingNumber() && !entry_.TypingName(); }));
    } else if (step == "Return") {
      if (entry_.TypingName()) {
        entry_.OpenName();
      } else {
        entry_.SelectNumber();
      }
    } else if (step == "Escape") {
      if (entry_.TypingName()) {
        entry_.CancelName();
      } else {
        entry_.EndNumber();
      }
    } else if (step == "BackSpace") {
      if (entry_.TypingNumber()) {
        entry_.TakeBackDigit();
      } else {
        entry_.TakeBackLetter();
      }
    } else if (step == "Down") {
      list_.MoveBy(1);
    } else if (step.starts_with("click ")) {
      list_.SelectRow(std::stoi(step.substr(6)));
    } else if (step.size() == 1 && step[0] >= '0' && step[0] <= '9') {
      entry_.TypeDigit(step[0] - '0');
    } else if (!entry_.TypeLetter(g_utf8_get_char(step.c_str()))) {
      log_.push_back("passed on");
    }
  }

  Log Run(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) Step(step);
    return log_;
  }
  TypedEntry& entry() { return entry_; }
  ChannelList& list() { return list_; }

 private:
  ChannelList list_;
  Log log_;
  int playing_ = -1;
  TypedEntry entry_;
};

const std::vector<std::string> kRows{
    "Первый|1,HD",   // 0
    "Рен|5,",        // 1
    "Россия|2,",     // 2
    "Ещё|7,",        // 3
    "One|12,",       // 4
    "Onyx|7,",       // 5: the same number as row 3
    "Big Ben|$1F,",  // 6: 31, as the address reads it
    "Old|x,",        // 7: no number
};

struct Case {
  const char* what;
  std::vector<std::string> steps;
  Log log;
};

const Case kCases[] = {
    {"digits, then Enter",
     {"1", "2", "Return"},
     {"typed Channel 1", "typed Channel 12", "typed ", "select 4"}},
    {"digits, then a pause; the first row of a number",
     {"7", "pause"},
     {"typed Channel 7", "typed ", "select 3"}},
    {"the number as the address reads it",
     {"3", "1", "pause"},
     {"typed Channel 3", "typed Channel 31", "typed ", "select 6"}},
    {"a leading zero",
     {"0", "5", "Return"},
     {"typed Channel 0", "typed Channel 05", "typed ", "select 1"}},
    {"a number no row has",
     {"9", "9", "Return"},
     {"typed Channel 9", "typed Channel 99", "typed ", "hint No channel 99."}},
    {"ten digits at most, past 32 bits: no row",
     {"9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "Return"},
     {"typed Channel 9", "typed Channel 99", "typed Channel 999", "typed Channel 9999",
      "typed Channel 99999", "typed Channel 999999", "typed Channel 9999999",
      "typed Channel 99999999", "typed Channel 999999999", "typed Channel 9999999999",
      "typed Channel 9999999999", "typed ", "hint No channel 9999999999."}},
    {"Backspace takes a digit back",
     {"1", "2", "BackSpace", "Return"},
     {"typed Channel 1", "typed Channel 12", "typed Channel 1", "typed ", "select 0"}},
    {"Backspace on the only digit ends the number",
     {"5", "BackSpace", "pause"},
     {"typed Channel 5", "typed "}},
    {"Escape ends the number", {"5", "Escape", "pause"}, {"typed Channel 5", "typed "}},
    {"after Enter a digit starts a new number",
     {"1", "Return", "2", "pause"},
     {"typed Channel 1", "typed ", "select 0", "typed Channel 2", "typed ", "select 2"}},
    // Letters move the highlight at once; the pause or Enter opens the last
    // row found, and only that one.
    {"a letter highlights the first row it starts, case aside (Cyrillic too); the pause opens it",
     {"Р", "pause"},
     {"typed Р", "highlight 1", "typed ", "select 1"}},
    {"more letters narrow it: one row opened, none on the way",
     {"р", "о", "pause"},
     {"typed р", "highlight 1", "typed ро", "highlight 2", "typed ", "select 2"}},
    {"Enter opens it at once",
     {"р", "о", "Return", "pause"},
     {"typed р", "highlight 1", "typed ро", "highlight 2", "typed ", "select 2"}},
    {"more letters keep a row that still matches",
     {"o", "n", "y", "pause"},
     {"typed o", "highlight 4", "typed on", "typed ony", "highlight 5", "typed ", "select 5"}},
    {"after a pause the first letter looks past the selected row",
     {"o", "pause", "o", "pause"},
     {"typed o", "highlight 4", "typed ", "select 4", "typed o", "highlight 5", "typed ",
      "select 5"}},
    {"past the last row it wraps",
     {"o", "pause", "o", "pause", "o", "pause", "o", "pause"},
     {"typed o", "highlight 4", "typed ", "select 4", "typed o", "highlight 5", "typed ",
      "select 5", "typed o", "highlight 7", "typed ", "select 7", "typed o", "highlight 4",
      "typed ", "select 4"}},
    {"the one row that matches plays already: not opened again",
     {"b", "pause", "b", "pause"},
     {"typed b", "highlight 6", "typed ", "select 6", "typed b", "typed "}},
    {"a row found on the way back to the one that plays: not opened again",
     {"click 1", "р", "е", "pause"},
     {"select 1", "typed р", "highlight 2", "typed ре", "highlight 1", "typed "}},
    {"a space after a letter is a name's",
     {"b", "i", "g", " ", "b", "pause"},
     {"typed b", "highlight 6", "typed bi", "typed big", "typed big ", "typed big b", "typed ",
      "select 6"}},
    {"a space before any letter goes on", {" "}, {"passed on"}},
    {"no row: shown, nothing highlighted or opened", {"z", "pause"}, {"typed z", "typed "}},
    {"no row, Enter: nothing opened",
     {"click 3", "z", "Return"},
     {"select 3", "typed z", "typed "}},
    {"a row, then no row: the row found opens",
     {"o", "z", "pause"},
     {"typed o", "highlight 4", "typed oz", "typed ", "select 4"}},
    // Escape and Backspace.
    {"Escape: the highlight back on the channel that plays, nothing opened",
     {"click 0", "р", "о", "Escape", "pause"},
     {"select 0", "typed р", "highlight 1", "typed ро", "highlight 2", "typed ", "highlight 0"}},
    {"Escape with nothing playing: nothing highlighted",
     {"o", "Escape", "pause"},
     {"typed o", "highlight 4", "typed ", "highlight -1"}},
    {"Backspace takes a letter back; the highlight follows",
     {"o", "n", "y", "BackSpace", "pause"},
     {"typed o", "highlight 4", "typed on", "typed ony", "highlight 5", "typed on", "highlight 4",
      "typed ", "select 4"}},
    {"Backspace on a letter that moved nothing: the highlight stays",
     {"o", "n", "BackSpace", "Return"},
     {"typed o", "highlight 4", "typed on", "typed o", "typed ", "select 4"}},
    {"Backspace on the only letter: as Escape",
     {"click 0", "o", "BackSpace", "pause"},
     {"select 0", "typed o", "highlight 4", "typed ", "highlight 0"}},
    // What moves the list by other means ends the name and acts as ever.
    {"Down ends the name and moves on from the highlight",
     {"click 0", "o", "Down", "pause"},
     {"select 0", "typed o", "highlight 4", "typed ", "select 5"}},
    {"a click ends the name and opens its row",
     {"click 0", "o", "click 6", "pause"},
     {"select 0", "typed o", "highlight 4", "typed ", "select 6"}},
    {"a click on the highlighted row opens it",
     {"o", "click 4", "pause"},
     {"typed o", "highlight 4", "typed ", "select 4"}},
    // A number and a name: the newest is meant.
    {"a number while a name is typed ends the name",
     {"click 2", "o", "1", "Return"},
     {"select 2", "typed o", "highlight 4", "typed ", "highlight 2", "typed Channel 1", "typed ",
      "select 0"}},
    {"a name while a number is typed ends the number",
     {"1", "o", "pause"},
     {"typed Channel 1", "typed ", "typed o", "highlight 4", "typed ", "select 4"}},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class TypedEntryTest : public ::testing::TestWithParam<Case> {};

TEST_P(TypedEntryTest, ShowsAndSelects) {
  Typing typing(kRows);
  EXPECT_EQ(typing.Run(GetParam().steps), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(Sequences, TypedEntryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST(TypedEntry, WhatIsBeingTyped) {
  Typing typing(kRows);
  typing.Run({"1"});
  EXPECT_TRUE(typing.entry().TypingNumber());
  EXPECT_FALSE(typing.entry().TypingName());
  typing.Run({"o"});
  EXPECT_TRUE(typing.entry().TypingName());
  typing.Run({"pause"});
  EXPECT_FALSE(typing.entry().TypingNumber());
  EXPECT_FALSE(typing.entry().TypingName());
}

TEST(TypedEntry, AnEmptyListTakesNoLetters) {
  Typing typing({});
  EXPECT_EQ(typing.Run({"a", "1", "Return"}),
            (Log{"passed on", "typed Channel 1", "typed ", "hint No channel 1."}));
  EXPECT_FALSE(typing.entry().TypingName());
}

// Typed in the main window with real keys: the list's highlight follows each
// letter (a screen reader hears each row), and the list reports one
// selection, of the last row found, when the pause or Enter ends the name.
class TypingInTheWindow : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Write("server.txt", "10.9.8.7\n");
    Write("list.txt", "Zero|0,\nOne|1,\nTwo|2,\nThree|3,\nTen|10,\n");
    form_ = TForm1::Create();
    ASSERT_TRUE(testing::ShowOnScreen(*form_, form_->NextGrid1));
    accessible_ = gtk_widget_get_accessible(form_->NextGrid1.RowsWidget().gobj());
    heard_ = g_signal_connect(
        accessible_, "active-descendant-changed",
        G_CALLBACK(+[](AtkObject*, gpointer row, Log* log) {
          log->push_back("heard " +
                         std::to_string(atk_object_get_index_in_parent(ATK_OBJECT(row))));
        }),
        &log_);
    form_->NextGrid1.signal_select_cell().connect(
        [this](int, int row) { log_.push_back("select " + std::to_string(row)); });
  }
  void TearDown() override {
    if (accessible_ != nullptr) g_signal_handler_disconnect(accessible_, heard_);
    form_.reset();
    WindowTest::TearDown();
  }
  static void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), keys.begin(), keys.end());
    testing::XDo(args);
  }
  // The log once it ends with `last`, taken.
  Log TakeUntil(const std::string& last) {
    EXPECT_TRUE(testing::PumpUntil([&] { return !log_.empty() && log_.back() == last; }))
        << "waiting for " << last;
    return std::exchange(log_, {});
  }
  std::string Uri() { return form_->WebBrowser1.uri(); }
  static std::string Player(const std::string& number) {
    return "http://" + std::string(PlayerHost) +
           "/flashplay/VEDURizura.swf?src=http://10.9.8.7:5021/live/" + number + "|c03";
  }
  static int RowY(int row) {
    return 166 + row * ChannelList::kRowHeight + ChannelList::kRowHeight / 2;
  }
  static constexpr int kListX = 206 + 648 + 60;

  std::unique_ptr<TForm1> form_;
  AtkObject* accessible_ = nullptr;
  gulong heard_ = 0;
  Log log_;
};

TEST_F(TypingInTheWindow, TheHighlightMovesAtOnceAndTheLastRowOpens) {
  testing::ClickAt(kListX, RowY(0));
  EXPECT_EQ(TakeUntil("select 0"), (Log{"heard 0", "select 0"}));
  // "t" finds Two, "th" Three; the pause opens Three alone (heard again as
  // it opens, as a click on it would be).
  Keys({"t", "h"});
  EXPECT_EQ(TakeUntil("select 3"), (Log{"heard 2", "heard 3", "heard 3", "select 3"}));
  EXPECT_TRUE(testing::PumpUntil([&] { return Uri() == Player("3"); })) << Uri();
  // Escape: back on Three, whence Down goes on to Ten.
  Keys({"t", "w", "Escape"});
  testing::Key("Down");
  EXPECT_EQ(TakeUntil("select 4"), (Log{"heard 4", "heard 2", "heard 3", "heard 4", "select 4"}));
  // Enter opens at once; past the last row the search wraps.
  Keys({"o", "Return"});
  EXPECT_EQ(TakeUntil("select 1"), (Log{"heard 1", "heard 1", "select 1"}));
  EXPECT_EQ(form_->NextGrid1.SelectedRow(), 1);
  EXPECT_TRUE(testing::PumpUntil([&] { return Uri() == Player("1"); })) << Uri();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TypingInTheWindow, TheLockHoldsWhenTheNameEnds) {
  testing::ClickAt(kListX, RowY(0));
  EXPECT_TRUE(testing::PumpUntil([&] { return Uri() == Player("0"); })) << Uri();
  testing::ClickAt(kListX, RowY(2), 3);
  ASSERT_TRUE(form_->ListLocked);
  log_.clear();
  // The name's row is reported after the pause; the window's handler loads
  // nothing.
  Keys({"t", "h"});
  EXPECT_EQ(TakeUntil("select 3"), (Log{"heard 2", "heard 3", "heard 3", "select 3"}));
  EXPECT_EQ(Uri(), Player("0"));
  // Escape takes the highlight back to the channel that still plays.
  Keys({"o", "Escape"});
  EXPECT_EQ(TakeUntil("heard 0"), (Log{"heard 1", "heard 0"}));
  EXPECT_EQ(form_->NextGrid1.SelectedRow(), 0);
  EXPECT_EQ(Uri(), Player("0"));
}

}  // namespace
}  // namespace velnara::ui

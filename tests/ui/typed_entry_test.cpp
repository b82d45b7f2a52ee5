// A channel's number and a name typed to find a channel: what the window is
// told to show and to select, keystroke by keystroke, pauses included.
#include "typed_entry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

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
                  log_.push_back("select " + std::to_string(row));
                  list_.SelectRow(row);
                }},
               kShortPauses) {
    list_.AddRow(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) list_.SetCellText(0, static_cast<int>(i), rows[i]);
  }

  // A step as the window's keys reach the entry: a digit or another
  // character, Return, Escape, BackSpace (a digit while a number is typed,
  // else a letter), or "pause".
  void Step(const std::string& step) {
    if (step == "pause") {
      ASSERT_TRUE(
          testing::PumpUntil([this] { return !entry_.TypingNumber() && !entry_.TypingName(); }));
    } else if (step == "Return") {
      entry_.SelectNumber();
    } else if (step == "Escape") {
      entry_.EndNumber();
    } else if (step == "BackSpace") {
      if (entry_.TypingNumber()) {
        entry_.TakeBackDigit();
      } else {
        entry_.TakeBackLetter();
      }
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

 private:
  ChannelList list_;
  Log log_;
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
    {"a letter selects the first row it starts, case aside (Cyrillic too)",
     {"Р"},
     {"typed Р", "select 1"}},
    {"more letters narrow it", {"р", "о"}, {"typed р", "select 1", "typed ро", "select 2"}},
    {"more letters keep a row that still matches",
     {"o", "n", "y"},
     {"typed o", "select 4", "typed on", "typed ony", "select 5"}},
    {"after a pause the first letter looks past the selected row",
     {"o", "pause", "o"},
     {"typed o", "select 4", "typed ", "typed o", "select 5"}},
    {"past the last row it wraps",
     {"o", "pause", "o", "pause", "o", "pause", "o"},
     {"typed o", "select 4", "typed ", "typed o", "select 5", "typed ", "typed o", "select 7",
      "typed ", "typed o", "select 4"}},
    {"the one row that matches stays selected",
     {"b", "pause", "b"},
     {"typed b", "select 6", "typed ", "typed b"}},
    {"a space after a letter is a name's",
     {"b", "i", "g", " ", "b"},
     {"typed b", "select 6", "typed bi", "typed big", "typed big ", "typed big b"}},
    {"a space before any letter goes on", {" "}, {"passed on"}},
    {"no row: shown, nothing selected", {"z", "pause"}, {"typed z", "typed "}},
    {"Backspace takes a letter back; the selection stays",
     {"o", "n", "y", "BackSpace"},
     {"typed o", "select 4", "typed on", "typed ony", "select 5", "typed on"}},
    {"a number while a name is typed",
     {"o", "1", "Return"},
     {"typed o", "select 4", "typed Channel 1", "typed ", "select 0"}},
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

}  // namespace
}  // namespace velnara::ui

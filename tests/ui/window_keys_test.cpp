// The main window's table of keys: which key, with which modifiers, does what
// in the list, in the page, in full screen and while something is typed.
#include "window_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace velnara::ui {

// For the messages of failed checks.
void PrintTo(WindowAction action, std::ostream* out) {
  static constexpr const char* kNames[] = {
      "FullScreenOnOff", "LeaveFullScreen", "SoundOffOn",         "PlayPause",
      "NextChannel",     "PreviousChannel", "PageOfChannelsDown", "PageOfChannelsUp",
      "TypeDigit",       "SelectNumber",    "TakeBackDigit",      "EndNumber",
      "TypeLetter",      "TakeBackLetter",  "ChannelBefore"};
  *out << kNames[static_cast<int>(action)];
}

namespace {

using enum WindowAction;

constexpr KeyPlace kInList{.list_focused = true};
constexpr KeyPlace kInPage{};
constexpr KeyPlace kFullScreen{.full_screen = true};
constexpr KeyPlace kNumberInList{.list_focused = true, .typing_number = true};
constexpr KeyPlace kNumberInFullScreen{.full_screen = true, .typing_number = true};
constexpr KeyPlace kNameInList{.list_focused = true, .typing_name = true};
constexpr KeyPlace kNameInFullScreen{.full_screen = true, .typing_name = true};
constexpr KeyPlace kNameInPage{.typing_name = true};

constexpr guint kCtrl = GDK_CONTROL_MASK;
constexpr guint kShift = GDK_SHIFT_MASK;
constexpr guint kAlt = GDK_MOD1_MASK;
constexpr guint kSuper = GDK_SUPER_MASK;

struct Case {
  const char* key;  // as xdotool and GDK name it
  guint state;
  KeyPlace place;
  std::optional<WindowAction> action;  // none: the key goes on to the focus
};

std::string Describe(const Case& c) {
  const KeyPlace& p = c.place;
  return std::string(c.key) + " state " + std::to_string(c.state) + (p.full_screen ? " full" : "") +
         (p.list_focused ? " list" : "") + (p.typing_number ? " number" : "") +
         (p.typing_name ? " name" : "");
}

const Case kCases[] = {
    // Full screen on and off: with any modifier, wherever the focus is.
    {"F11", 0, kInList, kFullScreenOnOff},
    {"F11", 0, kInPage, kFullScreenOnOff},
    {"F11", kAlt | kCtrl, kFullScreen, kFullScreenOnOff},
    // Escape ends a number first, then full screen; elsewhere it is the page's.
    {"Escape", 0, kNumberInFullScreen, kEndNumber},
    {"Escape", kAlt, kNumberInList, kEndNumber},
    {"Escape", 0, kFullScreen, kLeaveFullScreen},
    {"Escape", kSuper, kFullScreen, kLeaveFullScreen},
    {"Escape", 0, kInPage, std::nullopt},
    {"Escape", 0, kNameInList, std::nullopt},
    // The media keys, anywhere, Ctrl or not; Alt and Super pass them on.
    {"XF86AudioMute", 0, kInList, kSoundOffOn},
    {"XF86AudioMute", kCtrl, kFullScreen, kSoundOffOn},
    {"XF86AudioNext", 0, kInPage, kNextChannel},
    {"XF86AudioPrev", 0, kNameInList, kPreviousChannel},
    {"XF86AudioNext", kAlt, kInPage, std::nullopt},
    // Play/Pause: either key a keyboard's Play/Pause sends, wherever the
    // focus is and whatever is being typed.
    {"XF86AudioPlay", 0, kInList, kPlayPause},
    {"XF86AudioPlay", 0, kInPage, kPlayPause},
    {"XF86AudioPause", 0, kFullScreen, kPlayPause},
    {"XF86AudioPause", kCtrl, kNameInList, kPlayPause},
    {"XF86AudioPlay", kShift, kNumberInFullScreen, kPlayPause},
    {"XF86AudioPlay", kAlt, kInPage, std::nullopt},
    {"XF86AudioPause", kSuper, kInList, std::nullopt},
    // M for the sound outside the list, Ctrl+M anywhere; in the list M is a
    // name's letter.
    {"m", 0, kInPage, kSoundOffOn},
    {"M", kShift, kInPage, kSoundOffOn},
    {"m", 0, kFullScreen, kSoundOffOn},
    {"m", kCtrl, kInList, kSoundOffOn},
    {"m", 0, kInList, kTypeLetter},
    {"m", kAlt, kInPage, std::nullopt},
    {"m", kSuper | kCtrl, kInList, std::nullopt},
    // Channel up and down: Ctrl+arrows anywhere, the arrows and page keys in
    // full screen; in the list the arrows are the list's own.
    {"Up", kCtrl, kInList, kPreviousChannel},
    {"KP_Down", kCtrl, kInPage, kNextChannel},
    {"Up", 0, kFullScreen, kPreviousChannel},
    {"KP_Up", kCtrl, kFullScreen, kPreviousChannel},
    {"Down", 0, kInList, std::nullopt},
    {"Down", 0, kInPage, std::nullopt},
    {"Down", kAlt | kCtrl, kFullScreen, std::nullopt},
    {"Page_Down", 0, kFullScreen, kPageOfChannelsDown},
    {"KP_Page_Up", 0, kFullScreen, kPageOfChannelsUp},
    {"Page_Up", kCtrl, kFullScreen, std::nullopt},
    {"Page_Down", 0, kInList, std::nullopt},
    {"Page_Down", kCtrl, kInPage, std::nullopt},
    // Digits type a number in the list and in full screen, without Ctrl.
    {"5", 0, kInList, kTypeDigit},
    {"KP_0", 0, kFullScreen, kTypeDigit},
    {"9", 0, kNameInList, kTypeDigit},
    {"5", 0, kInPage, std::nullopt},
    {"5", kCtrl, kInList, std::nullopt},
    {"5", kAlt, kFullScreen, std::nullopt},
    // Enter and Backspace while a number is typed, Ctrl or not.
    {"Return", 0, kNumberInList, kSelectNumber},
    {"KP_Enter", kCtrl, kNumberInFullScreen, kSelectNumber},
    {"Return", kAlt, kNumberInList, std::nullopt},
    {"Return", 0, kInList, std::nullopt},
    {"BackSpace", 0, kNumberInFullScreen, kTakeBackDigit},
    {"BackSpace", kCtrl, kNumberInList, kTakeBackDigit},
    {"BackSpace", kAlt, kNumberInList, std::nullopt},
    // Backspace with nothing typed: the channel watched before, where the
    // arrows change channels; while a name is typed, its last letter (in
    // the list) or nothing.
    {"BackSpace", 0, kInList, kChannelBefore},
    {"BackSpace", 0, kFullScreen, kChannelBefore},
    {"BackSpace", kShift, kFullScreen, kChannelBefore},
    {"BackSpace", 0, kInPage, std::nullopt},
    {"BackSpace", kCtrl, kInList, std::nullopt},
    {"BackSpace", 0, kNameInList, kTakeBackLetter},
    {"BackSpace", kCtrl, kNameInList, std::nullopt},
    {"BackSpace", 0, kNameInFullScreen, std::nullopt},
    {"BackSpace", 0, kNameInPage, std::nullopt},
    // A name's characters in the list: letters in any script, signs, a space.
    {"a", 0, kInList, kTypeLetter},
    {"Cyrillic_ER", kShift, kNameInList, kTypeLetter},
    {"space", 0, kInList, kTypeLetter},
    {"plus", 0, kInList, kTypeLetter},
    {"KP_Multiply", 0, kInList, kTypeLetter},
    {"a", 0, kInPage, std::nullopt},
    {"a", 0, kFullScreen, std::nullopt},
    {"a", kCtrl, kInList, std::nullopt},
    {"Tab", 0, kInList, std::nullopt},
    {"Home", 0, kInList, std::nullopt},
    {"KP_Home", 0, kInList, std::nullopt},
};

void PrintTo(const Case& c, std::ostream* out) { *out << Describe(c); }

class WindowKeysTest : public ::testing::TestWithParam<Case> {};

TEST_P(WindowKeysTest, FirstRowThatHoldsDecides) {
  const Case& c = GetParam();
  const guint keyval = gdk_keyval_from_name(c.key);
  ASSERT_NE(keyval, static_cast<guint>(GDK_KEY_VoidSymbol)) << c.key;
  EXPECT_EQ(WindowKeyAction(keyval, c.state, c.place), c.action) << Describe(c);
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowKeysTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST(KeyDigit, DigitsOfTheMainKeysAndTheKeypad) {
  EXPECT_EQ(KeyDigit(GDK_KEY_0), 0);
  EXPECT_EQ(KeyDigit(GDK_KEY_9), 9);
  EXPECT_EQ(KeyDigit(GDK_KEY_KP_0), 0);
  EXPECT_EQ(KeyDigit(GDK_KEY_KP_7), 7);
  EXPECT_EQ(KeyDigit(GDK_KEY_a), -1);
  EXPECT_EQ(KeyDigit(GDK_KEY_KP_Insert), -1);  // the keypad's 0 without Num Lock
}

}  // namespace
}  // namespace velnara::ui

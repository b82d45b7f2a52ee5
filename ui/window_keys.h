// The main window's keys as one table: which keys act where, with which
// modifiers, and what each does.
#pragma once

#include <gdk/gdk.h>

#include <optional>

namespace velnara::ui {

// What a key of the window does.
enum class WindowAction {
  kFullScreenOnOff,
  kLeaveFullScreen,
  kSoundOffOn,
  kPlayPause,
  kNextChannel,
  kPreviousChannel,
  kPageOfChannelsDown,
  kPageOfChannelsUp,
  kTypeDigit,
  kSelectNumber,
  kTakeBackDigit,
  kEndNumber,
  kTypeLetter,
  kTakeBackLetter,
  kChannelBefore,
};

// Where the window stands when a key comes.
struct KeyPlace {
  bool full_screen = false;
  bool list_focused = false;
  bool typing_number = false;
  bool typing_name = false;
};

// What the window does with a key pressed with the modifiers `state`: the
// first row of its table that holds. None: the key goes on to the widget with
// the focus.
std::optional<WindowAction> WindowKeyAction(guint keyval, guint state, const KeyPlace& place);

// The digit a key types (the keypad's too), or -1.
int KeyDigit(guint keyval);

}  // namespace velnara::ui

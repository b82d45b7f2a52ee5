#include "window_keys.h"

namespace velnara::ui {
namespace {

// The keys a row is for: one or two named keys, the digits, or the
// characters a channel's name may hold.
struct Keys {
  enum Kind { kNamed, kDigits, kNameCharacters };
  Kind kind = kNamed;
  guint key = 0;
  guint other_key = 0;
};
constexpr Keys Key(guint key, guint other_key = 0) { return {Keys::kNamed, key, other_key}; }
constexpr Keys kDigits{Keys::kDigits};
// Printable, a space included; digits are the number's.
constexpr Keys kNameCharacters{Keys::kNameCharacters};

// Where the focus is and what is being typed.
enum class Where {
  kAnywhere,
  kFullScreen,
  // The page, or full screen: in the list, letters find names.
  kOutsideList,
  // Where the arrows change channels (full screen hides the list).
  kListOrFullScreen,
  // The same, nothing being typed.
  kListOrFullScreenNotTyping,
  // A number being typed, wherever the focus is now.
  kTypingNumber,
  kList,
  // A name being typed, and the list still focused.
  kTypingNameInList,
};

// Which modifiers a row takes. With Alt or Super held a key goes on (the
// desktop's and the page's shortcuts); F11 and Escape act all the same.
enum class Mods {
  kAnyModifiers,
  kCtrlOrNot,
  kNoCtrl,
  // With Ctrl the row acts anywhere; without it only where the row says.
  kCtrlAnywhere,
};

struct Row {
  Keys keys;
  Where where;
  Mods mods;
  WindowAction action;
};

using enum WindowAction;
using enum Where;
using enum Mods;

// The first row that holds decides. The README's table of keys says the same.
// clang-format off
constexpr Row kWindowKeys[] = {
  // keys                                        where                       modifiers      what
  {Key(GDK_KEY_F11),                             kAnywhere,                  kAnyModifiers, kFullScreenOnOff},
  {Key(GDK_KEY_Escape),                          kTypingNumber,              kAnyModifiers, kEndNumber},
  {Key(GDK_KEY_Escape),                          kFullScreen,                kAnyModifiers, kLeaveFullScreen},
  {Key(GDK_KEY_AudioMute),                       kAnywhere,                  kCtrlOrNot,    kSoundOffOn},
  // A keyboard's one Play/Pause key sends either, as desktops read them.
  {Key(GDK_KEY_AudioPlay, GDK_KEY_AudioPause),   kAnywhere,                  kCtrlOrNot,    kPlayPause},
  {Key(GDK_KEY_AudioNext),                       kAnywhere,                  kCtrlOrNot,    kNextChannel},
  {Key(GDK_KEY_AudioPrev),                       kAnywhere,                  kCtrlOrNot,    kPreviousChannel},
  {Key(GDK_KEY_m, GDK_KEY_M),                    kOutsideList,               kCtrlAnywhere, kSoundOffOn},
  {Key(GDK_KEY_Up, GDK_KEY_KP_Up),               kFullScreen,                kCtrlAnywhere, kPreviousChannel},
  {Key(GDK_KEY_Down, GDK_KEY_KP_Down),           kFullScreen,                kCtrlAnywhere, kNextChannel},
  {Key(GDK_KEY_Page_Up, GDK_KEY_KP_Page_Up),     kFullScreen,                kNoCtrl,       kPageOfChannelsUp},
  {Key(GDK_KEY_Page_Down, GDK_KEY_KP_Page_Down), kFullScreen,                kNoCtrl,       kPageOfChannelsDown},
  {kDigits,                                      kListOrFullScreen,          kNoCtrl,       kTypeDigit},
  {Key(GDK_KEY_Return, GDK_KEY_KP_Enter),        kTypingNumber,              kCtrlOrNot,    kSelectNumber},
  {Key(GDK_KEY_BackSpace),                       kTypingNumber,              kCtrlOrNot,    kTakeBackDigit},
  {Key(GDK_KEY_BackSpace),                       kListOrFullScreenNotTyping, kNoCtrl,       kChannelBefore},
  {Key(GDK_KEY_BackSpace),                       kTypingNameInList,          kNoCtrl,       kTakeBackLetter},
  {kNameCharacters,                              kList,                      kNoCtrl,       kTypeLetter},
};
// clang-format on

bool IsNameCharacter(guint keyval) {
  const gunichar c = gdk_keyval_to_unicode(keyval);
  return c != 0 && (g_unichar_isgraph(c) || c == ' ') && !g_unichar_isdigit(c);
}

bool Matches(const Keys& keys, guint keyval) {
  switch (keys.kind) {
    case Keys::kNamed:
      return keyval == keys.key || (keys.other_key != 0 && keyval == keys.other_key);
    case Keys::kDigits: return KeyDigit(keyval) >= 0;
    case Keys::kNameCharacters: return IsNameCharacter(keyval);
  }
  return false;
}

bool Holds(Where where, const KeyPlace& place) {
  const bool list_or_full_screen = place.list_focused || place.full_screen;
  switch (where) {
    case Where::kAnywhere: return true;
    case Where::kFullScreen: return place.full_screen;
    case Where::kOutsideList: return !place.list_focused;
    case Where::kListOrFullScreen: return list_or_full_screen;
    case Where::kListOrFullScreenNotTyping:
      return list_or_full_screen && !place.typing_number && !place.typing_name;
    case Where::kTypingNumber: return place.typing_number;
    case Where::kList: return place.list_focused;
    case Where::kTypingNameInList: return place.typing_name && place.list_focused;
  }
  return false;
}

bool Acts(const Row& row, guint keyval, guint state, const KeyPlace& place) {
  if (!Matches(row.keys, keyval)) return false;
  const bool ctrl = (state & GDK_CONTROL_MASK) != 0;
  const bool alt_or_super = (state & (GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
  switch (row.mods) {
    case Mods::kAnyModifiers: return Holds(row.where, place);
    case Mods::kCtrlOrNot: return !alt_or_super && Holds(row.where, place);
    case Mods::kNoCtrl: return !alt_or_super && !ctrl && Holds(row.where, place);
    case Mods::kCtrlAnywhere: return !alt_or_super && (ctrl || Holds(row.where, place));
  }
  return false;
}

}  // namespace

int KeyDigit(guint keyval) {
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>(keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
    return static_cast<int>(keyval - GDK_KEY_KP_0);
  return -1;
}

std::optional<WindowAction> WindowKeyAction(guint keyval, guint state, const KeyPlace& place) {
  for (const Row& row : kWindowKeys) {
    if (Acts(row, keyval, state, place)) return row.action;
  }
  return std::nullopt;
}

}  // namespace velnara::ui

// What the viewer types to find a channel: its number (digits, ended by a
// pause or Enter) or the start of its name (letters in the list).
#pragma once

#include <glib.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <string>

#include "channel_list.h"

namespace velnara::ui {

// How long a pause ends what is typed.
struct TypingPauses {
  // A channel's number, which is then selected.
  unsigned number_ms = 1500;
  // A name: the next letter starts afresh.
  unsigned name_ms = 1000;
};

class TypedEntry {
 public:
  // What typing asks of the window.
  struct Hooks {
    // The typed notice: what is typed so far, as shown; "" takes it away.
    std::function<void(const std::string&)> show_typed;
    // A short word for the viewer (a number no row has).
    std::function<void(const std::string&)> hint;
    // Select `row` as a click on it would: the list's handlers decide.
    std::function<void(int row)> select;
  };
  // Finds rows in `list` (its indexes) and selects through `hooks`.
  TypedEntry(ChannelList& list, Hooks hooks, TypingPauses pauses = {});
  ~TypedEntry();
  TypedEntry(const TypedEntry&) = delete;
  TypedEntry& operator=(const TypedEntry&) = delete;

  bool TypingNumber() const { return !number_.empty(); }
  bool TypingName() const { return !name_.empty(); }

  // A digit of the number; the pause starts again.
  void TypeDigit(int digit);
  // The number typed so far selects its row, and the number ends.
  void SelectNumber();
  // The last digit goes; with none left, the number ends.
  void TakeBackDigit();
  // The number ends, selecting nothing.
  void EndNumber();

  // A character of a name: the next row whose name starts with what is typed
  // is selected at once. False when it is not taken (a space before any
  // letter, an empty list): the key goes on.
  bool TypeLetter(gunichar c);
  // The last character of the name goes; the selection stays.
  void TakeBackLetter();

 private:
  void RestartNumberPause();
  void RestartNamePause();
  void EndName();

  ChannelList& list_;
  Hooks hooks_;
  TypingPauses pauses_;
  std::string number_;
  sigc::connection number_pause_;
  std::string name_;  // UTF-8
  sigc::connection name_pause_;
};

}  // namespace velnara::ui

// What the viewer types to find a channel: its number or the start of its
// name (letters in the list), either opened after a pause or by Enter.
#pragma once

#include <gdk/gdk.h>
#include <glib.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <string>
#include <vector>

#include "channel_list.h"

namespace velnara::ui {

// How long a pause ends what is typed.
struct TypingPauses {
  // A channel's number, which is then selected.
  unsigned number_ms = 1500;
  // A name, whose highlighted row then opens; the next letter starts afresh.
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
    // Move the list's highlight to `row` (-1: none), opening nothing.
    std::function<void(int row)> highlight;
    // Select `row` as a click on it would: the list's handlers decide.
    std::function<void(int row)> select;
    // The row whose channel plays (-1: none).
    std::function<int()> playing;
  };
  // Finds rows in `list` (its indexes) and selects through `hooks`. While a
  // name is typed, Enter and Escape in the list are the name's, and any
  // other selection the list reports ends it.
  TypedEntry(ChannelList& list, Hooks hooks, TypingPauses pauses = {});
  ~TypedEntry();
  TypedEntry(const TypedEntry&) = delete;
  TypedEntry& operator=(const TypedEntry&) = delete;

  bool TypingNumber() const { return !number_.empty(); }
  bool TypingName() const { return !name_.empty(); }

  // A digit of the number; the pause starts again. A name being typed ends
  // as Escape ends it.
  void TypeDigit(int digit);
  // The number typed so far selects its row, and the number ends.
  void SelectNumber();
  // The last digit goes; with none left, the number ends.
  void TakeBackDigit();
  // The number ends, selecting nothing.
  void EndNumber();

  // A character of a name: the highlight moves at once to the next row whose
  // name starts with what is typed; the pause or Enter opens it. A number
  // being typed ends. False when it is not taken (a space before any letter,
  // an empty list): the key goes on.
  bool TypeLetter(gunichar c);
  // The last character of the name goes, and the highlight goes back to the
  // row the rest found; with none left, as Escape.
  void TakeBackLetter();
  // Enter or the pause: the highlighted row is selected, unless the name
  // found no other row than the one selected before it or the one playing,
  // and the name ends.
  void OpenName();
  // Escape: the name ends with the highlight back on the channel that plays.
  void CancelName();

 private:
  void RestartNumberPause();
  void RestartNamePause();
  // The name ends, with the highlight where it is.
  void ClearName();
  bool OnListKey(GdkEventKey* event);

  ChannelList& list_;
  Hooks hooks_;
  TypingPauses pauses_;
  std::string number_;
  sigc::connection number_pause_;
  std::string name_;  // UTF-8
  // The row highlighted after each character of the name, for Backspace.
  std::vector<int> name_rows_;
  // The list's selection when the name began.
  int name_start_row_ = -1;
  sigc::connection name_pause_;
  sigc::connection list_selection_;
  sigc::connection list_key_;
};

}  // namespace velnara::ui

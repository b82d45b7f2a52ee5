#include "typed_entry.h"

#include <glibmm/main.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "player_address.h"
#include "translation.h"

namespace velnara::ui {

TypedEntry::TypedEntry(ChannelList& list, Hooks hooks, TypingPauses pauses)
    : list_(list), hooks_(std::move(hooks)), pauses_(pauses) {}

TypedEntry::~TypedEntry() {
  // The pauses call back into this object.
  number_pause_.disconnect();
  name_pause_.disconnect();
}

void TypedEntry::RestartNumberPause() {
  number_pause_.disconnect();
  number_pause_ = Glib::signal_timeout().connect(
      [this] {
        SelectNumber();
        return false;
      },
      pauses_.number_ms);
}

void TypedEntry::TypeDigit(int digit) {
  // Ten digits hold every 32-bit number.
  if (number_.size() < 10) number_ += static_cast<char>('0' + digit);
  hooks_.show_typed(Fill(Tr("Channel {}"), {number_}));
  RestartNumberPause();
}

void TypedEntry::EndNumber() {
  number_pause_.disconnect();
  number_.clear();
  hooks_.show_typed("");
}

void TypedEntry::SelectNumber() {
  const std::string typed = number_;
  EndNumber();
  const std::optional<int32_t> number = TryParseInt32(typed);
  const int row = number ? list_.FindChannel(*number) : -1;
  if (row < 0) {
    hooks_.hint(Fill(Tr("No channel {}."), {typed}));
    return;
  }
  hooks_.select(row);
}

void TypedEntry::TakeBackDigit() {
  if (number_.empty()) return;
  number_.pop_back();
  if (number_.empty()) {
    EndNumber();
  } else {
    hooks_.show_typed(Fill(Tr("Channel {}"), {number_}));
  }
}

void TypedEntry::RestartNamePause() {
  name_pause_.disconnect();
  name_pause_ = Glib::signal_timeout().connect(
      [this] {
        EndName();
        return false;
      },
      pauses_.name_ms);
}

void TypedEntry::EndName() {
  name_pause_.disconnect();
  if (name_.empty()) return;
  name_.clear();
  hooks_.show_typed("");
}

bool TypedEntry::TypeLetter(gunichar c) {
  const int rows = list_.RowCount();
  if (rows == 0 || (c == ' ' && name_.empty())) return false;
  char utf8[6];
  name_.append(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
  hooks_.show_typed(name_);
  RestartNamePause();
  // The first letter looks past the selected row; more letters may keep it.
  const int selected = list_.SelectedRow();
  const int start = selected < 0 ? 0 : (name_.size() == 1 ? selected + 1 : selected);
  const int row = list_.FindByName(name_, start % std::max(1, rows));
  if (row >= 0 && row != selected) hooks_.select(row);
  return true;
}

void TypedEntry::TakeBackLetter() {
  if (name_.empty()) return;
  const char* last = g_utf8_find_prev_char(name_.data(), name_.data() + name_.size());
  name_.resize(last != nullptr ? static_cast<size_t>(last - name_.data()) : 0);
  if (name_.empty()) {
    EndName();
    return;
  }
  hooks_.show_typed(name_);
  RestartNamePause();
}

}  // namespace velnara::ui

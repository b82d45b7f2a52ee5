#include "typed_entry.h"

#include <glibmm/main.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "player_address.h"
#include "translation.h"

namespace velnara::ui {

TypedEntry::TypedEntry(ChannelList& list, Hooks hooks, TypingPauses pauses)
    : list_(list), hooks_(std::move(hooks)), pauses_(pauses) {
  // A selection by other means (a click, the arrows, the media keys) is
  // what the viewer wants now: the name ends and the selection acts as ever.
  list_selection_ = list_.signal_select_cell().connect([this](int, int) { ClearName(); });
  // The window's keys leave Enter and Escape to the list; the list's own
  // handler, connected first, leaves them too.
  list_key_ = list_.RowsWidget().signal_key_press_event().connect(
      sigc::mem_fun(*this, &TypedEntry::OnListKey), /*after=*/false);
}

TypedEntry::~TypedEntry() {
  // The pauses and the list's signals call back into this object.
  number_pause_.disconnect();
  name_pause_.disconnect();
  list_selection_.disconnect();
  list_key_.disconnect();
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
  CancelName();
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
        OpenName();
        return false;
      },
      pauses_.name_ms);
}

void TypedEntry::ClearName() {
  name_pause_.disconnect();
  if (name_.empty()) return;
  name_.clear();
  name_rows_.clear();
  hooks_.show_typed("");
}

void TypedEntry::OpenName() {
  if (name_.empty()) return;
  const int row = name_rows_.back();
  const int start = name_start_row_;
  ClearName();
  // A name that found no row of its own opens nothing, nor opens again the
  // channel that plays.
  if (row >= 0 && row != start && row != hooks_.playing()) hooks_.select(row);
}

void TypedEntry::CancelName() {
  if (name_.empty()) return;
  const int highlighted = name_rows_.back();
  ClearName();
  const int playing = hooks_.playing();
  if (playing != highlighted) hooks_.highlight(playing);
}

bool TypedEntry::TypeLetter(gunichar c) {
  const int rows = list_.RowCount();
  if (rows == 0 || (c == ' ' && name_.empty())) return false;
  // The newest typing is the one meant.
  if (!number_.empty()) EndNumber();
  const int highlighted = name_rows_.empty() ? list_.SelectedRow() : name_rows_.back();
  if (name_.empty()) name_start_row_ = highlighted;
  char utf8[6];
  name_.append(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
  hooks_.show_typed(name_);
  RestartNamePause();
  // The first letter looks past the selected row; more letters may keep it.
  const int start = highlighted < 0 ? 0 : (name_rows_.empty() ? highlighted + 1 : highlighted);
  const int found = list_.FindByName(name_, start % std::max(1, rows));
  name_rows_.push_back(found >= 0 ? found : highlighted);
  if (name_rows_.back() != highlighted) hooks_.highlight(name_rows_.back());
  return true;
}

void TypedEntry::TakeBackLetter() {
  if (name_.empty()) return;
  const char* last = g_utf8_find_prev_char(name_.data(), name_.data() + name_.size());
  const size_t length = last != nullptr ? static_cast<size_t>(last - name_.data()) : 0;
  if (length == 0) {
    CancelName();
    return;
  }
  name_.resize(length);
  const int highlighted = name_rows_.back();
  name_rows_.pop_back();
  hooks_.show_typed(name_);
  RestartNamePause();
  if (name_rows_.back() != highlighted) hooks_.highlight(name_rows_.back());
}

bool TypedEntry::OnListKey(GdkEventKey* event) {
  // With Alt or Super held the keys are the desktop's, as in the window's
  // table; Escape acts whatever is held, as it does for a number.
  if (name_.empty()) return false;
  const bool alt_or_super = (event->state & (GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      if (alt_or_super) return false;
      OpenName();
      return true;
    case GDK_KEY_Escape: CancelName(); return true;
    default: return false;
  }
}

}  // namespace velnara::ui

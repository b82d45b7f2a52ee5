#include "channel_list.h"

#include "player_address.h"
#include "text_codec.h"
#include "visible_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace velnara::ui {
namespace {

void SetColor(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& c) {
  cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), c.get_alpha());
}

// A background colour of the skin, read as a property (the style context's
// getter for backgrounds is deprecated).
Gdk::RGBA BackgroundColor(const Glib::RefPtr<Gtk::StyleContext>& style, Gtk::StateFlags state) {
  GdkRGBA* c = nullptr;
  gtk_style_context_get(style->gobj(), static_cast<GtkStateFlags>(state), "background-color", &c,
                        nullptr);
  Gdk::RGBA rgba;
  if (c != nullptr) {
    rgba = Gdk::RGBA(c, true);
    gdk_rgba_free(c);
  }
  return rgba;
}

}  // namespace

ChannelRows::ChannelRows() : Glib::ObjectBase("VelnaraChannelRows") {
  // For the type (the same each time), before any accessible of it exists.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), ChannelListAccessibleType());
}

ChannelList::ChannelList()
    : adjustment_(Gtk::Adjustment::create(0, 0, 0, 1, 1, 0)),
      scrollbar_(adjustment_, Gtk::ORIENTATION_VERTICAL) {
  get_style_context()->add_class("channel-list");
  area_.get_style_context()->add_class("channel-list-rows");
  area_.set_can_focus(true);
  area_.set_has_tooltip(true);
  area_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK | Gdk::SCROLL_MASK |
                   Gdk::SMOOTH_SCROLL_MASK | Gdk::FOCUS_CHANGE_MASK);
  area_.set_size_request(1, kRowHeight);
  area_.set_hexpand(true);
  area_.set_vexpand(true);
  add(area_);
  // The scrollbar lies over the rows' right end, only while not all rows fit,
  // so that showing it never changes the width of the rows.
  scrollbar_.set_halign(Gtk::ALIGN_END);
  scrollbar_.set_no_show_all(true);
  add_overlay(scrollbar_);

  area_.signal_draw().connect(sigc::mem_fun(*this, &ChannelList::OnDraw));
  area_.signal_button_press_event().connect(sigc::mem_fun(*this, &ChannelList::OnButtonPress),
                                            false);
  area_.signal_key_press_event().connect(sigc::mem_fun(*this, &ChannelList::OnKeyPress), false);
  area_.signal_scroll_event().connect(sigc::mem_fun(*this, &ChannelList::OnScroll), false);
  area_.signal_query_tooltip().connect(sigc::mem_fun(*this, &ChannelList::OnQueryTooltip));
  area_.signal_size_allocate().connect(sigc::mem_fun(*this, &ChannelList::OnAreaResized));
  area_.signal_focus_in_event().connect([this](GdkEventFocus*) {
    area_.queue_draw();
    AccessibleFocusChanged(accessible_, true);
    return false;
  });
  area_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    area_.queue_draw();
    AccessibleFocusChanged(accessible_, false);
    return false;
  });
  adjustment_->signal_value_changed().connect([this] { area_.queue_draw(); });
  // The rows widget's accessible finds the list through this.
  g_object_set_data(G_OBJECT(area_.gobj()), kChannelListKey, static_cast<AccessibleRows*>(this));
}

ChannelList::~ChannelList() {
  // The accessible outlives the list while a client holds it: it must find
  // no list from now on.
  g_object_set_data(G_OBJECT(area_.gobj()), kChannelListKey, nullptr);
}

void ChannelList::SetAccessible(AtkObject* accessible) {
  accessible_ = accessible;
  announced_rows_ = RowCount();
}

void ChannelList::AddRow(int count) {
  cells_.AddRows(count);
  RowsAdded();
}

void ChannelList::RowsAdded() {
  // Loading may append rows one by one: the scroll range follows once, when
  // the list is next drawn or used.
  if (!range_dirty_) {
    range_dirty_ = true;
    // Ahead of the next redraw; the widget's end cancels it.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ChannelList::SyncScrollRange),
                                     Glib::PRIORITY_HIGH_IDLE);
  }
}

void ChannelList::SyncScrollRange() {
  if (range_dirty_) UpdateScrollRange();
}

void ChannelList::SetCellText(int column, int row, std::string_view text) {
  if (column != 0) throw std::out_of_range("The channel list has one column");
  cells_.Set(row, text);
  // Only a row in view needs drawing again (none while loading, before the
  // list is on the screen).
  if (area_.get_mapped() && row >= TopRow() && row <= TopRow() + VisibleRows()) area_.queue_draw();
}

void ChannelList::AppendLines(FileText&& text, LineSpans&& lines) {
  cells_.AppendLines(std::move(text), std::move(lines));
  RowsAdded();
}

std::string ChannelList::GetCellText(int column, int row) const {
  if (column != 0) throw std::out_of_range("The channel list has one column");
  return cells_.Text(row);
}

std::string ChannelList::ShownText(const CellStore& cells, int row, size_t max_bytes, bool* cut) {
  // Two statements: the flag is read only once TextPrefix has written it (the
  // order in which one call's arguments are evaluated is unspecified).
  const std::string prefix = cells.TextPrefix(row, max_bytes, cut);
  return VisibleText(prefix, *cut);
}

int ChannelList::TopRow() const { return static_cast<int>(adjustment_->get_value()); }

int ChannelList::VisibleRows() const {
  return std::max(1, area_.get_allocated_height() / kRowHeight);
}

int ChannelList::RowAt(double y) const {
  if (y < 0) return -1;
  const int row = TopRow() + static_cast<int>(y) / kRowHeight;
  return row < RowCount() ? row : -1;
}

void ChannelList::UpdateScrollRange() {
  range_dirty_ = false;
  if (accessible_ != nullptr && announced_rows_ < RowCount()) {
    AccessibleRowsAdded(accessible_, announced_rows_);
    announced_rows_ = RowCount();
  }
  const int visible = VisibleRows();
  adjustment_->configure(
      std::min<double>(adjustment_->get_value(), std::max(0, RowCount() - visible)), 0, RowCount(),
      1, std::max(1, visible - 1), visible);
  scrollbar_.set_visible(RowCount() > visible);
  area_.queue_draw();
}

void ChannelList::OnAreaResized(Gtk::Allocation&) { UpdateScrollRange(); }

void ChannelList::ScrollIntoView(int row) {
  const int top = TopRow();
  const int visible = VisibleRows();
  if (row < top) {
    adjustment_->set_value(row);
  } else if (row >= top + visible) {
    adjustment_->set_value(row - visible + 1);
  }
}

void ChannelList::ShowSelected(int row) {
  const int before = selected_;
  selected_ = row;
  if (row >= 0) ScrollIntoView(row);
  area_.queue_draw();
  AccessibleSelectionMoved(accessible_, before, row);
}

void ChannelList::Select(int row) {
  SyncScrollRange();
  if (row < 0 || row >= RowCount()) return;
  // A screen reader hears of the row before anything its selection causes.
  ShowSelected(row);
  select_cell_.emit(0, row);
}

void ChannelList::Highlight(int row) {
  SyncScrollRange();
  if (row < -1 || row >= RowCount()) return;
  if (row == selected_) {
    // Nothing moves for a screen reader to hear; the row comes into view all
    // the same, should the wheel have scrolled it away.
    if (row >= 0) ScrollIntoView(row);
    return;
  }
  ShowSelected(row);
}

bool ChannelList::OnButtonPress(GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS) return true;  // the extra events of a double click
  area_.grab_focus();
  mouse_down_.emit(event->button, event->state, event->x, event->y);
  if (event->button == GDK_BUTTON_PRIMARY) {
    // A press on the selected row reports it again, so that it can be reloaded.
    const int row = RowAt(event->y);
    if (row >= 0) Select(row);
  }
  return true;
}

bool ChannelList::MoveBy(int rows) {
  if (RowCount() == 0) return false;
  // With nothing selected, the first move down lands where it would from
  // just above the first row, and a move up on the first row.
  const int from = selected_;
  return MoveTo(from < 0 ? (rows > 0 ? rows - 1 : 0) : from + rows);
}

bool ChannelList::MoveTo(int row) {
  SyncScrollRange();
  row = std::clamp(row, 0, RowCount() - 1);
  // A move that cannot change the selection (Up on the first row) selects
  // nothing new.
  if (row == selected_) return false;
  Select(row);
  return true;
}

void ChannelList::SelectRow(int row) { Select(row); }

void ChannelList::IndexNumbers(int up_to) {
  // The number text between "|" and "," is ASCII in either encoding: it is
  // read off the stored bytes, with no decoding.
  for (; number_rows_ < up_to; ++number_rows_) {
    if (auto n = TryParseInt32(ChannelNumberText(cells_.RawBytes(number_rows_)))) {
      numbers_.push_back({*n, number_rows_});
    }
  }
  numbers_sorted_ = false;
}

int ChannelList::FindChannel(int32_t number) {
  if (number_rows_ < RowCount() || !numbers_sorted_) {
    IndexNumbers(RowCount());
    // By number, and by row among equal numbers: the first is the lowest row.
    std::sort(numbers_.begin(), numbers_.end());
    number_runs_.assign(numbers_.empty() ? 0 : 1, numbers_.size());
    numbers_sorted_ = true;
  }
  const auto it = std::lower_bound(numbers_.begin(), numbers_.end(), NumberedRow{number, 0});
  return it != numbers_.end() && it->number == number ? it->row : -1;
}

namespace {

// Text without case, for comparing names: each character in its lower case
// (Cyrillic included), at most `max_bytes` of it, cut at a character.
void AppendFolded(std::string_view utf8, size_t max_bytes, std::string& out) {
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;
    char buffer[6];
    const size_t n = static_cast<size_t>(g_unichar_to_utf8(g_unichar_tolower(c), buffer));
    if (out.size() + n > max_bytes) break;
    out.append(buffer, n);
    p = g_utf8_next_char(p);
  }
}

std::string Folded(std::string_view utf8, size_t max_bytes = std::string::npos) {
  std::string out;
  AppendFolded(utf8, max_bytes, out);
  return out;
}

}  // namespace

void ChannelList::IndexNames(int up_to) {
  // Each row's folded start in a slot of its own, one block for all rows,
  // room for every row asked for at once but filled (and so brought into
  // memory) only as far as the rows indexed: clearing the whole block at
  // once held the list up at millions of rows (see the README's figures).
  const size_t rows = static_cast<size_t>(RowCount());
  folded_prefixes_.reserve(rows * kFoldedPrefixBytes);
  folded_lengths_.reserve(rows);
  const size_t indexed = static_cast<size_t>(std::max(up_to, name_rows_));
  folded_prefixes_.resize(indexed * kFoldedPrefixBytes);
  folded_lengths_.resize(indexed);
  std::string folded;
  for (; name_rows_ < up_to; ++name_rows_) {
    bool cut = false;
    folded.clear();
    AppendFolded(cells_.TextPrefix(name_rows_, kFoldedPrefixBytes, &cut), kFoldedPrefixBytes,
                 folded);
    const size_t at = static_cast<size_t>(name_rows_) * kFoldedPrefixBytes;
    std::copy(folded.begin(), folded.end(), folded_prefixes_.begin() + static_cast<ptrdiff_t>(at));
    folded_lengths_[static_cast<size_t>(name_rows_)] = static_cast<uint8_t>(folded.size());
  }
}

int ChannelList::FindByName(const std::string& typed, int from) {
  const int rows = RowCount();
  if (rows == 0 || typed.empty()) return -1;
  IndexNames(rows);
  const std::string wanted = Folded(typed);
  const std::string_view head =
      std::string_view(wanted).substr(0, Utf8PrefixLength(wanted, kFoldedPrefixBytes));
  from = std::clamp(from, 0, rows - 1);
  for (int i = 0; i < rows; ++i) {
    const int row = (from + i) % rows;
    const size_t slot = static_cast<size_t>(row);
    if (folded_lengths_[slot] < head.size() ||
        std::memcmp(folded_prefixes_.data() + slot * kFoldedPrefixBytes, head.data(),
                    head.size()) != 0) {
      continue;
    }
    // Longer than a slot holds: the whole text decides.
    if (head.size() == wanted.size() || Folded(cells_.Text(row)).starts_with(wanted)) return row;
  }
  return -1;
}

void ChannelList::IndexWhenIdle() {
  // Built in short steps once the list is on the screen, so that typing
  // finds its row at once and start-up pays nothing for it.
  if (index_idle_.connected()) return;
  index_idle_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &ChannelList::IndexStep),
                                            Glib::PRIORITY_LOW);
}

bool ChannelList::IndexStep() {
  constexpr int kRowsAStep = 20000;
  const int rows = RowCount();
  // The numbers are sorted in steps too: each step's rows are sorted as a
  // run of their own, and a step merges the last two runs once the newer is
  // as long as the one before it (then, with every row in, any two). No step
  // sorts more than its own rows or merges more than the rows indexed so
  // far: one sort of millions of numbers at once held the list up (see the
  // README's figures).
  if (number_runs_.size() >= 2) {
    const size_t n = number_runs_.size();
    const size_t begin = n >= 3 ? number_runs_[n - 3] : 0;
    const size_t middle = number_runs_[n - 2];
    const size_t end = number_runs_[n - 1];
    if (end - middle >= middle - begin || number_rows_ == rows) {
      std::inplace_merge(numbers_.begin() + static_cast<ptrdiff_t>(begin),
                         numbers_.begin() + static_cast<ptrdiff_t>(middle),
                         numbers_.begin() + static_cast<ptrdiff_t>(end));
      number_runs_.pop_back();
      number_runs_.back() = end;
      numbers_sorted_ = number_runs_.size() == 1;
      return true;
    }
  }
  if (number_rows_ < rows) {
    const size_t begin = numbers_.size();
    IndexNumbers(std::min(rows, number_rows_ + kRowsAStep));
    std::sort(numbers_.begin() + static_cast<ptrdiff_t>(begin), numbers_.end());
    if (numbers_.size() > begin) number_runs_.push_back(numbers_.size());
    numbers_sorted_ = number_runs_.size() <= 1;
    return true;
  }
  if (name_rows_ < rows) {
    IndexNames(std::min(rows, name_rows_ + kRowsAStep));
    return true;
  }
  return false;
}

bool ChannelList::OnKeyPress(GdkEventKey* event) {
  if (RowCount() == 0) return false;
  switch (event->keyval) {
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: MoveBy(1); break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: MoveBy(-1); break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: MoveBy(PageRows()); break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: MoveBy(-PageRows()); break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: MoveTo(0); break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: MoveTo(RowCount() - 1); break;
    // Letters are the window's: they type a name (see typed_entry.h).
    default: return false;
  }
  return true;
}

bool ChannelList::OnScroll(GdkEventScroll* event) {
  SyncScrollRange();
  double rows = 0;
  if (event->direction == GDK_SCROLL_UP) rows = -3;
  if (event->direction == GDK_SCROLL_DOWN) rows = 3;
  if (event->direction == GDK_SCROLL_SMOOTH) rows = event->delta_y * 3;
  const double max = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
  adjustment_->set_value(std::clamp(std::round(adjustment_->get_value() + rows), 0.0, max));
  return true;
}

ChannelList::RowColors ChannelList::Colors() const {
  // The colours come from the skin: the rows' text, the selection with and
  // without the focus, and the grid lines.
  auto style = area_.get_style_context();
  RowColors colors;
  colors.text = style->get_color(Gtk::STATE_FLAG_NORMAL);
  style->context_save();
  if (!area_.has_focus()) style->add_class("unfocused");
  colors.selected_text = style->get_color(Gtk::STATE_FLAG_SELECTED);
  colors.selected_back = BackgroundColor(style, Gtk::STATE_FLAG_SELECTED);
  style->context_restore();
  style->context_save();
  style->add_class("grid-line");
  colors.grid_line = style->get_color(Gtk::STATE_FLAG_NORMAL);
  style->context_restore();
  return colors;
}

bool ChannelList::OnDraw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = area_.get_allocated_width();
  const int height = area_.get_allocated_height();
  area_.get_style_context()->render_background(cr, 0, 0, width, height);
  const RowColors colors = Colors();

  auto layout = area_.create_pango_layout("");
  layout->set_width((width - 6) * PANGO_SCALE);
  layout->set_ellipsize(Pango::ELLIPSIZE_END);
  layout->set_single_paragraph_mode(true);

  // Once the rows are on the screen, the indexes of typing follow in idle time.
  if (number_rows_ < RowCount() || name_rows_ < RowCount()) IndexWhenIdle();

  const int top = TopRow();
  const int last = std::min(RowCount() - 1, top + height / kRowHeight);
  for (int row = top; row <= last; ++row) {
    const int y = (row - top) * kRowHeight;
    Gdk::RGBA fg = colors.text;
    if (row == selected_) {
      SetColor(cr, colors.selected_back);
      cr->rectangle(0, y, width, kRowHeight - 1);
      cr->fill();
      fg = colors.selected_text;
    }
    bool cut = false;
    layout->set_text(ShownText(cells_, row, kMaxDrawnBytes, &cut));
    int text_w, text_h;
    layout->get_pixel_size(text_w, text_h);
    SetColor(cr, fg);
    cr->move_to(3, y + (kRowHeight - 1 - text_h) / 2);
    layout->show_in_cairo_context(cr);
    // Grid lines under the rows that hold data only.
    SetColor(cr, colors.grid_line);
    cr->rectangle(0, y + kRowHeight - 1, width, 1);
    cr->fill();
  }
  return true;
}

bool ChannelList::OnQueryTooltip(int, int y, bool keyboard,
                                 const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
  const int row = keyboard ? selected_ : RowAt(y);
  if (row < 0) return false;
  bool cut = false;
  const std::string text = ShownText(cells_, row, kMaxTooltipBytes, &cut);
  auto layout = area_.create_pango_layout(text);
  int text_w, text_h;
  layout->get_pixel_size(text_w, text_h);
  if (!cut && text_w <= area_.get_allocated_width() - 6) return false;  // it fits
  // Plain text, never markup.
  tooltip->set_text(text);
  return true;
}

}  // namespace velnara::ui

// The channel list: a one-column text grid that draws only the rows in view,
// so its cost does not grow with the number of rows.
#pragma once

#include <gtkmm.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cell_store.h"
#include "channel_files.h"
#include "channel_list_accessible.h"

namespace velnara::ui {

// The widget that draws the rows and takes the focus: a type of its own, so
// that its accessible is the list's (see channel_list_accessible.h).
class ChannelRows : public Gtk::DrawingArea {
 public:
  ChannelRows();
};

class ChannelList : public Gtk::Overlay, public ChannelGrid, public AccessibleRows {
 public:
  static constexpr int kRowHeight = 17;  // 16 for the text, 1 for the grid line
  static constexpr int kDefaultWidth = 140;
  static constexpr size_t kMaxDrawnBytes = 512;     // of a row's text, when drawn
  static constexpr size_t kMaxTooltipBytes = 1024;  // of a row's text, in its tooltip

  ChannelList();
  ~ChannelList() override;

  // The list operations.
  void AddRow(int count) override;
  void SetCellText(int column, int row, std::string_view text) override;
  void AppendLines(FileText&& text, LineSpans&& lines) override;
  std::string GetCellText(int column, int row) const;
  int RowCount() const override { return cells_.RowCount(); }

  // Press of a mouse button over the list (on a row or below them), reported
  // before the list acts on it: button, modifier state, position.
  sigc::signal<void(guint, guint, double, double)>& signal_mouse_down() { return mouse_down_; }
  // A cell became selected, by the mouse or the keyboard: column, row.
  sigc::signal<void(int, int)>& signal_select_cell() { return select_cell_; }

  // A row's text as shown: at most `max_bytes` of it, NUL bytes made visible,
  // an ellipsis when it was cut; `*cut` tells whether it was.
  static std::string ShownText(const CellStore& cells, int row, size_t max_bytes, bool* cut);

  // Moves the selection by `rows` (negative: up) without wrapping at either
  // end, as the arrow keys do; false when it cannot move.
  bool MoveBy(int rows);
  // Rows a page key moves.
  int PageRows() const { return std::max(1, VisibleRows() - 1); }
  // Selects a row as a click on it would, reported even when it is the
  // selected row already.
  void SelectRow(int row) override;
  // Moves the selection to `row` (-1: none) without reporting it, as typing
  // a name does until it ends: drawn, scrolled into view and told to a
  // screen reader as any move of the selection, yet no channel opens.
  void Highlight(int row);
  // The first row whose channel number (read as the address reads it) is
  // `number`, or -1. The index behind it is built on first use and follows
  // rows added later.
  int FindChannel(int32_t number);
  // The next row from `from` on (wrapping) whose text starts with `typed`,
  // compared without case, or -1. The prefixes are indexed on first use.
  int FindByName(const std::string& typed, int from);
  // Whether the indexes of FindChannel and FindByName cover every row (they
  // are built in idle time once the rows are on the screen).
  bool Indexed() const {
    return number_rows_ == RowCount() && numbers_sorted_ && name_rows_ == RowCount();
  }

  // A row's text as the list draws it.
  std::string ShownRowText(int row) const {
    bool cut = false;
    return ShownText(cells_, row, kMaxDrawnBytes, &cut);
  }

  // A row's text as a screen reader reads it: bounded as the tooltip is.
  std::string AccessibleRowName(int row) const override {
    bool cut = false;
    return ShownText(cells_, row, kMaxTooltipBytes, &cut);
  }

  int SelectedRow() const override { return selected_; }
  int TopRow() const override;
  // How many rows the list has room for.
  int VisibleRows() const override;
  int RowHeight() const override { return kRowHeight; }
  // The widget that draws the rows and takes the focus.
  Gtk::Widget& RowsWidget() override { return area_; }
  const Gtk::Widget& RowsWidget() const { return area_; }
  // The rows widget's accessible tells the list it exists (null: it is gone),
  // so that the list tells it what changes.
  void SetAccessible(AtkObject* accessible) override;
  // The row under a point of the list, or -1.
  int RowAt(double y) const override;

 private:
  struct RowColors {
    Gdk::RGBA text, selected_text, selected_back, grid_line;
  };
  RowColors Colors() const;
  bool OnDraw(const Cairo::RefPtr<Cairo::Context>& cr);
  bool OnButtonPress(GdkEventButton* event);
  bool OnKeyPress(GdkEventKey* event);
  bool OnScroll(GdkEventScroll* event);
  bool OnQueryTooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip);
  void OnAreaResized(Gtk::Allocation& allocation);
  void RowsAdded();
  void UpdateScrollRange();
  void SyncScrollRange();  // UpdateScrollRange when rows came since
  // Selects a row, scrolls it into view and reports it.
  void Select(int row);
  // The selection moved to `row` (-1: none), seen and heard, not reported.
  void ShowSelected(int row);
  void ScrollIntoView(int row);
  // Select(row), the row clamped to the list, unless it is the selected one;
  // false then.
  bool MoveTo(int row);

  // Indexes the rows up to `up_to` (exclusive) for FindChannel, FindByName.
  void IndexNumbers(int up_to);
  void IndexNames(int up_to);
  void IndexWhenIdle();
  bool IndexStep();

  ChannelRows area_;
  Glib::RefPtr<Gtk::Adjustment> adjustment_;
  Gtk::Scrollbar scrollbar_;
  CellStore cells_;
  int selected_ = -1;
  bool range_dirty_ = false;
  sigc::signal<void(guint, guint, double, double)> mouse_down_;
  sigc::signal<void(int, int)> select_cell_;
  // The rows [0, number_rows_) whose number converts, with it; sorted by
  // number (then row) once complete. 8 bytes a row.
  struct NumberedRow {
    int32_t number;
    int row;
    auto operator<=>(const NumberedRow&) const = default;
  };
  std::vector<NumberedRow> numbers_;
  // While the numbers are sorted in idle steps: where each sorted run of
  // numbers_ ends, in order (one run once sorted).
  std::vector<size_t> number_runs_;
  bool numbers_sorted_ = true;
  int number_rows_ = 0;
  // Each row's case-folded start, for the rows indexed so far.
  static constexpr size_t kFoldedPrefixBytes = 16;
  std::vector<char> folded_prefixes_;  // kFoldedPrefixBytes a row
  std::vector<uint8_t> folded_lengths_;
  int name_rows_ = 0;
  sigc::connection index_idle_;
  // The rows widget's accessible while it exists, and how many rows it has
  // been told of.
  AtkObject* accessible_ = nullptr;
  int announced_rows_ = 0;
};

}  // namespace velnara::ui

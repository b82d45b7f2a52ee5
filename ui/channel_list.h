// The channel list: a one-column text grid that draws only the rows in view,
// so its cost does not grow with the number of rows.
#pragma once

#include <gtkmm.h>

#include <string>
#include <string_view>

#include "cell_store.h"
#include "channel_files.h"

namespace velnara::ui {

class ChannelList : public Gtk::Overlay, public ChannelGrid {
 public:
  static constexpr int kRowHeight = 17;  // 16 for the text, 1 for the grid line
  static constexpr int kDefaultWidth = 140;
  static constexpr size_t kMaxDrawnBytes = 512;     // of a row's text, when drawn
  static constexpr size_t kMaxTooltipBytes = 1024;  // of a row's text, in its tooltip

  ChannelList();

  // The list operations.
  void AddRow(int count) override;
  void SetCellText(int column, int row, std::string_view text) override;
  void AppendLines(FileText&& text, std::vector<LineSpan>&& lines) override;
  std::string GetCellText(int column, int row) const;
  int RowCount() const { return cells_.RowCount(); }

  // Press of a mouse button over the list (on a row or below them), reported
  // before the list acts on it: button, modifier state, position.
  sigc::signal<void(guint, guint, double, double)>& signal_mouse_down() { return mouse_down_; }
  // A cell became selected, by the mouse or the keyboard: column, row.
  sigc::signal<void(int, int)>& signal_select_cell() { return select_cell_; }

  // A row's text as shown: at most `max_bytes` of it, NUL bytes made visible,
  // an ellipsis when it was cut; `*cut` tells whether it was.
  static std::string ShownText(const CellStore& cells, int row, size_t max_bytes, bool* cut);

  int SelectedRow() const { return selected_; }
  int TopRow() const;
  // The row under a point of the list, or -1.
  int RowAt(double y) const;

 private:
  bool OnDraw(const Cairo::RefPtr<Cairo::Context>& cr);
  bool OnButtonPress(GdkEventButton* event);
  bool OnKeyPress(GdkEventKey* event);
  bool OnScroll(GdkEventScroll* event);
  bool OnQueryTooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip);
  void OnAreaResized(Gtk::Allocation& allocation);
  void RowsAdded();
  void UpdateScrollRange();
  void SyncScrollRange();  // UpdateScrollRange when rows came since
  int VisibleRows() const;
  // Selects a row, scrolls it into view and reports it.
  void Select(int row);

  Gtk::DrawingArea area_;
  Glib::RefPtr<Gtk::Adjustment> adjustment_;
  Gtk::Scrollbar scrollbar_;
  CellStore cells_;
  int selected_ = -1;
  bool range_dirty_ = false;
  sigc::signal<void(guint, guint, double, double)> mouse_down_;
  sigc::signal<void(int, int)> select_cell_;
};

}  // namespace velnara::ui

// What a screen reader sees of the channel list: a list named "Channels"
// whose rows are list items, made on demand as GtkTreeView makes its cells,
// so that a million rows cost no objects until something asks for them.
#pragma once

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <string>

#include "translation.h"

namespace velnara::ui {

// What the accessible reads of the list and asks of it; the list implements
// it, so that the accessible needs nothing else of the list.
class AccessibleRows {
 public:
  virtual int RowCount() const = 0;
  virtual int SelectedRow() const = 0;
  // Selects a row as a click on it would.
  virtual void SelectRow(int row) = 0;
  // A row's text as a screen reader reads it.
  virtual std::string AccessibleRowName(int row) const = 0;
  // The first row in view, and how many rows the list has room for.
  virtual int TopRow() const = 0;
  virtual int VisibleRows() const = 0;
  // The row under a point of the rows widget, or -1.
  virtual int RowAt(double y) const = 0;
  // The height of a row in pixels.
  virtual int RowHeight() const = 0;
  // The widget that draws the rows and takes the focus.
  virtual Gtk::Widget& RowsWidget() = 0;
  // The rows widget's accessible tells the list it exists (null: it is
  // gone), so that the list tells it what changes.
  virtual void SetAccessible(AtkObject* accessible) = 0;

 protected:
  ~AccessibleRows() = default;
};

// The accessible type of the widget that draws the rows (a GtkWidgetAccessible
// with AtkSelection). It finds its list through the kChannelListKey data of
// that widget: an AccessibleRows*.
GType ChannelListAccessibleType();
inline constexpr const char* kChannelListKey = "velnara-channel-list";

// The name of the list, as a screen reader says it.
inline constexpr const char* kChannelListName = TrLater("Channels");

// At most this many row objects are kept for reuse; older ones are dropped
// (a client that still holds one keeps it alive, and it stays correct).
inline constexpr size_t kMaxKeptRows = 256;

// Notices from the list to its accessible, `list` being that accessible.
// The selection moved from `old_row` to `new_row` (either -1: none).
void AccessibleSelectionMoved(AtkObject* list, int old_row, int new_row);
// The list's rows widget gained or lost the keyboard focus.
void AccessibleFocusChanged(AtkObject* list, bool focused);
// Rows from `first` on were added.
void AccessibleRowsAdded(AtkObject* list, int first);
// How many row objects the accessible keeps now.
size_t AccessibleKeptRows(AtkObject* list);

}  // namespace velnara::ui

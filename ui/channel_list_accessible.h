// What a screen reader sees of the channel list: a list named "Channels"
// whose rows are list items, made on demand as GtkTreeView makes its cells,
// so that a million rows cost no objects until something asks for them.
#pragma once

#include <gtk/gtk.h>

namespace velnara::ui {

class ChannelList;

// The accessible type of the widget that draws the rows (a GtkWidgetAccessible
// with AtkSelection). It finds its list through the kChannelListKey data of
// that widget.
GType ChannelListAccessibleType();
inline constexpr const char* kChannelListKey = "velnara-channel-list";

// The name of the list, as a screen reader says it.
inline constexpr const char* kChannelListName = "Channels";

// At most this many row objects are kept for reuse; older ones are dropped
// (a client that still holds one keeps it alive, and it stays correct).
inline constexpr size_t kMaxKeptRows = 256;

// Notices from the list to its accessible, `list` being that accessible.
// The selection moved from `old_row` (-1: none) to `new_row`.
void AccessibleSelectionMoved(AtkObject* list, int old_row, int new_row);
// The list's rows widget gained or lost the keyboard focus.
void AccessibleFocusChanged(AtkObject* list, bool focused);
// Rows from `first` on were added.
void AccessibleRowsAdded(AtkObject* list, int first);
// How many row objects the accessible keeps now.
size_t AccessibleKeptRows(AtkObject* list);

}  // namespace velnara::ui

#include "channel_list_accessible.h"

#include <gtk/gtk-a11y.h>

#include <deque>
#include <string>
#include <unordered_map>

#include "from_c.h"

using velnara::ui::AccessibleRows;

// GObject types in GLib's C style: the list's accessible, a subclass of the
// one GTK gives a plain widget, and one object per row asked for.

namespace {

struct RowCache {
  std::unordered_map<int, AtkObject*> rows;  // a reference each
  std::deque<int> order;                     // oldest first
};

}  // namespace

// ---- a row ----------------------------------------------------------------

struct VelnaraChannelRow {
  AtkObject parent;
  AtkObject* list;  // weak: null once the list's accessible is gone
  int row;
  gchar* name;
};
struct VelnaraChannelRowClass {
  AtkObjectClass parent_class;
};

static void velnara_channel_row_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(VelnaraChannelRow, velnara_channel_row, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT,
                                              velnara_channel_row_component_init))

// ---- the list --------------------------------------------------------------

struct VelnaraChannelListAccessible {
  GtkWidgetAccessible parent;
  RowCache* cache;
};
struct VelnaraChannelListAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

static void velnara_channel_list_accessible_selection_init(AtkSelectionIface* iface);
static void velnara_channel_list_accessible_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(
    VelnaraChannelListAccessible, velnara_channel_list_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
    G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, velnara_channel_list_accessible_selection_init)
        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, velnara_channel_list_accessible_component_init))

namespace {

VelnaraChannelRow* AsRow(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, velnara_channel_row_get_type(), VelnaraChannelRow);
}

VelnaraChannelListAccessible* AsListAccessible(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, velnara_channel_list_accessible_get_type(),
                                    VelnaraChannelListAccessible);
}

bool IsListAccessible(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_TYPE(object, velnara_channel_list_accessible_get_type());
}

// The list behind an accessible, or null once its widget is gone.
AccessibleRows* ListOf(AtkObject* accessible) {
  if (accessible == nullptr) return nullptr;
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
  if (widget == nullptr) return nullptr;
  return static_cast<AccessibleRows*>(
      g_object_get_data(G_OBJECT(widget), velnara::ui::kChannelListKey));
}

bool InRange(AccessibleRows* list, gint row) {
  return list != nullptr && row >= 0 && row < list->RowCount();
}

// The kept object of a row, or null: made by nothing.
AtkObject* KeptRow(AtkObject* accessible, int row) {
  if (accessible == nullptr) return nullptr;
  RowCache* cache = AsListAccessible(accessible)->cache;
  const auto found = cache->rows.find(row);
  return found == cache->rows.end() ? nullptr : found->second;
}

// A row's object, made when there is none: a new reference.
AtkObject* RefRow(AtkObject* accessible, int row) {
  if (AtkObject* kept = KeptRow(accessible, row)) return ATK_OBJECT(g_object_ref(kept));
  RowCache* cache = AsListAccessible(accessible)->cache;
  auto* object = AsRow(g_object_new(velnara_channel_row_get_type(), nullptr));
  object->row = row;
  object->list = accessible;
  g_object_add_weak_pointer(G_OBJECT(accessible), reinterpret_cast<gpointer*>(&object->list));
  AtkObject* atk = ATK_OBJECT(object);
  atk_object_set_parent(atk, accessible);
  atk_object_set_role(atk, ATK_ROLE_LIST_ITEM);
  // Beyond the bound, the oldest go, except the selected row, which the
  // selection events speak of.
  AccessibleRows* list = ListOf(accessible);
  const int selected = list != nullptr ? list->SelectedRow() : -1;
  while (cache->rows.size() >= velnara::ui::kMaxKeptRows && !cache->order.empty()) {
    const int oldest = cache->order.front();
    cache->order.pop_front();
    if (oldest == selected) {
      cache->order.push_back(oldest);
      if (cache->order.size() == 1) break;
      continue;
    }
    const auto found = cache->rows.find(oldest);
    if (found != cache->rows.end()) {
      g_object_unref(found->second);
      cache->rows.erase(found);
    }
  }
  cache->rows.emplace(row, ATK_OBJECT(g_object_ref(atk)));
  cache->order.push_back(row);
  return atk;
}

void DropRows(AtkObject* accessible) {
  RowCache* cache = AsListAccessible(accessible)->cache;
  for (auto& [row, object] : cache->rows) g_object_unref(object);
  cache->rows.clear();
  cache->order.clear();
}

}  // namespace

// ---- the row's behaviour ---------------------------------------------------

static void velnara_channel_row_init(VelnaraChannelRow* row) {
  row->list = nullptr;
  row->row = -1;
  row->name = nullptr;
}

static void velnara_channel_row_finalize(GObject* object) {
  VelnaraChannelRow* row = AsRow(object);
  if (row->list != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(row->list), reinterpret_cast<gpointer*>(&row->list));
  }
  g_free(row->name);
  G_OBJECT_CLASS(velnara_channel_row_parent_class)->finalize(object);
}

static const gchar* velnara_channel_row_get_name(AtkObject* object) {
  VelnaraChannelRow* row = AsRow(object);
  if (object->name != nullptr) return object->name;  // one set through ATK
  AccessibleRows* list = ListOf(row->list);
  if (!InRange(list, row->row)) return nullptr;
  g_free(row->name);
  row->name = g_strdup(list->AccessibleRowName(row->row).c_str());
  return row->name;
}

static gint velnara_channel_row_get_index_in_parent(AtkObject* object) {
  return AsRow(object)->row;
}

static AtkStateSet* velnara_channel_row_ref_state_set(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(velnara_channel_row_parent_class)->ref_state_set(object);
  VelnaraChannelRow* row = AsRow(object);
  AccessibleRows* list = ListOf(row->list);
  if (!InRange(list, row->row)) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  for (AtkStateType state :
       {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_SELECTABLE, ATK_STATE_FOCUSABLE}) {
    atk_state_set_add_state(states, state);
  }
  const int top = list->TopRow();
  if (row->row >= top && row->row < top + list->VisibleRows()) {
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    if (gtk_widget_get_mapped(list->RowsWidget().gobj())) {
      atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
  }
  if (row->row == list->SelectedRow()) {
    atk_state_set_add_state(states, ATK_STATE_SELECTED);
    if (list->RowsWidget().has_focus()) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  }
  return states;
}

static void velnara_channel_row_class_init(VelnaraChannelRowClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velnara_channel_row_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = velnara_channel_row_get_name;
  atk->get_index_in_parent = velnara_channel_row_get_index_in_parent;
  atk->ref_state_set = velnara_channel_row_ref_state_set;
}

// Where the row is drawn: its line of the list, at the list's place on the
// screen or in the window (a row out of view lies above or below it).
static void velnara_channel_row_get_extents(AtkComponent* component, gint* x, gint* y, gint* width,
                                            gint* height, AtkCoordType coords) {
  *x = *y = *width = *height = -1;
  VelnaraChannelRow* row = AsRow(component);
  AccessibleRows* list = ListOf(row->list);
  if (!InRange(list, row->row)) return;
  gint list_x = 0, list_y = 0, list_w = 0, list_h = 0;
  atk_component_get_extents(ATK_COMPONENT(row->list), &list_x, &list_y, &list_w, &list_h, coords);
  *x = list_x;
  *y = list_y + (row->row - list->TopRow()) * list->RowHeight();
  *width = list_w;
  *height = list->RowHeight();
}

// Focusing a row focuses the list on it: selected as a click would.
static gboolean velnara_channel_row_grab_focus(AtkComponent* component) {
  VelnaraChannelRow* row = AsRow(component);
  AccessibleRows* list = ListOf(row->list);
  if (!InRange(list, row->row)) return FALSE;
  list->RowsWidget().grab_focus();
  velnara::ui::FromC([&] { list->SelectRow(row->row); });
  return TRUE;
}

static void velnara_channel_row_component_init(AtkComponentIface* iface) {
  iface->get_extents = velnara_channel_row_get_extents;
  iface->grab_focus = velnara_channel_row_grab_focus;
}

// ---- the list's behaviour --------------------------------------------------

static void velnara_channel_list_accessible_init(VelnaraChannelListAccessible* accessible) {
  accessible->cache = new RowCache;
}

static void velnara_channel_list_accessible_finalize(GObject* object) {
  VelnaraChannelListAccessible* accessible = AsListAccessible(object);
  DropRows(ATK_OBJECT(object));
  delete accessible->cache;
  G_OBJECT_CLASS(velnara_channel_list_accessible_parent_class)->finalize(object);
}

static void velnara_channel_list_accessible_initialize(AtkObject* object, gpointer data) {
  ATK_OBJECT_CLASS(velnara_channel_list_accessible_parent_class)->initialize(object, data);
  atk_object_set_role(object, ATK_ROLE_LIST);
  atk_object_set_name(object, velnara::ui::Tr(velnara::ui::kChannelListName));
  if (AccessibleRows* list = ListOf(object)) list->SetAccessible(object);
}

static void velnara_channel_list_accessible_widget_unset(GtkAccessible* accessible) {
  if (AccessibleRows* list = ListOf(ATK_OBJECT(accessible))) list->SetAccessible(nullptr);
  // The rows left with a client become defunct: their list is gone.
  DropRows(ATK_OBJECT(accessible));
  GTK_ACCESSIBLE_CLASS(velnara_channel_list_accessible_parent_class)->widget_unset(accessible);
}

static gint velnara_channel_list_accessible_get_n_children(AtkObject* object) {
  AccessibleRows* list = ListOf(object);
  return list != nullptr ? list->RowCount() : 0;
}

static AtkObject* velnara_channel_list_accessible_ref_child(AtkObject* object, gint index) {
  if (!InRange(ListOf(object), index)) return nullptr;
  return RefRow(object, index);
}

static AtkStateSet* velnara_channel_list_accessible_ref_state_set(AtkObject* object) {
  AtkStateSet* states =
      ATK_OBJECT_CLASS(velnara_channel_list_accessible_parent_class)->ref_state_set(object);
  // A screen reader follows the selected row through events rather than
  // walking every row.
  atk_state_set_add_state(states, ATK_STATE_MANAGES_DESCENDANTS);
  return states;
}

static void velnara_channel_list_accessible_class_init(VelnaraChannelListAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velnara_channel_list_accessible_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = velnara_channel_list_accessible_initialize;
  atk->get_n_children = velnara_channel_list_accessible_get_n_children;
  atk->ref_child = velnara_channel_list_accessible_ref_child;
  atk->ref_state_set = velnara_channel_list_accessible_ref_state_set;
  GTK_ACCESSIBLE_CLASS(klass)->widget_unset = velnara_channel_list_accessible_widget_unset;
}

// One row at a time, as the list selects.
static gboolean velnara_channel_list_accessible_add_selection(AtkSelection* selection, gint i) {
  AccessibleRows* list = ListOf(ATK_OBJECT(selection));
  if (!InRange(list, i)) return FALSE;
  // As a click on the row: the list's handlers decide what follows, and
  // what they throw is shown as from a click.
  velnara::ui::FromC([&] { list->SelectRow(i); });
  return TRUE;
}

static gboolean velnara_channel_list_accessible_clear_selection(AtkSelection*) {
  return FALSE;  // once a row is selected, one stays selected
}

static AtkObject* velnara_channel_list_accessible_ref_selection(AtkSelection* selection, gint i) {
  AccessibleRows* list = ListOf(ATK_OBJECT(selection));
  if (i != 0 || list == nullptr || list->SelectedRow() < 0) return nullptr;
  return RefRow(ATK_OBJECT(selection), list->SelectedRow());
}

static gint velnara_channel_list_accessible_get_selection_count(AtkSelection* selection) {
  AccessibleRows* list = ListOf(ATK_OBJECT(selection));
  return list != nullptr && list->SelectedRow() >= 0 ? 1 : 0;
}

static gboolean velnara_channel_list_accessible_is_child_selected(AtkSelection* selection, gint i) {
  AccessibleRows* list = ListOf(ATK_OBJECT(selection));
  return list != nullptr && i >= 0 && i == list->SelectedRow();
}

static gboolean velnara_channel_list_accessible_remove_selection(AtkSelection*, gint) {
  return FALSE;
}

static gboolean velnara_channel_list_accessible_select_all(AtkSelection*) { return FALSE; }

static void velnara_channel_list_accessible_selection_init(AtkSelectionIface* iface) {
  iface->add_selection = velnara_channel_list_accessible_add_selection;
  iface->clear_selection = velnara_channel_list_accessible_clear_selection;
  iface->ref_selection = velnara_channel_list_accessible_ref_selection;
  iface->get_selection_count = velnara_channel_list_accessible_get_selection_count;
  iface->is_child_selected = velnara_channel_list_accessible_is_child_selected;
  iface->remove_selection = velnara_channel_list_accessible_remove_selection;
  iface->select_all_selection = velnara_channel_list_accessible_select_all;
}

// The row under a point, found from the point as a click finds it: not by
// asking every row where it is (the toolkit's default would make an object
// for each of a million rows).
static AtkObject* velnara_channel_list_accessible_ref_accessible_at_point(AtkComponent* component,
                                                                          gint x, gint y,
                                                                          AtkCoordType coords) {
  AccessibleRows* list = ListOf(ATK_OBJECT(component));
  if (list == nullptr) return nullptr;
  gint list_x = 0, list_y = 0, list_w = 0, list_h = 0;
  atk_component_get_extents(component, &list_x, &list_y, &list_w, &list_h, coords);
  if (x < list_x || x >= list_x + list_w || y < list_y || y >= list_y + list_h) return nullptr;
  const int row = list->RowAt(y - list_y);
  return row >= 0 ? RefRow(ATK_OBJECT(component), row) : nullptr;
}

static void velnara_channel_list_accessible_component_init(AtkComponentIface* iface) {
  // The rest as the toolkit's widgets have it (copied from the parent type).
  iface->ref_accessible_at_point = velnara_channel_list_accessible_ref_accessible_at_point;
}

// ---- notices from the list -------------------------------------------------

namespace velnara::ui {

GType ChannelListAccessibleType() { return velnara_channel_list_accessible_get_type(); }

void AccessibleSelectionMoved(AtkObject* list, int old_row, int new_row) {
  if (list == nullptr || !IsListAccessible(list)) return;
  AccessibleRows* owner = ListOf(list);
  const bool focused = owner != nullptr && owner->RowsWidget().has_focus();
  if (old_row != new_row) {
    if (AtkObject* old_object = KeptRow(list, old_row)) {
      atk_object_notify_state_change(old_object, ATK_STATE_SELECTED, FALSE);
      if (focused) atk_object_notify_state_change(old_object, ATK_STATE_FOCUSED, FALSE);
    }
  }
  if (new_row < 0) {
    // Cleared: no row to make active.
    if (old_row >= 0) g_signal_emit_by_name(list, "selection-changed");
    return;
  }
  AtkObject* new_object = RefRow(list, new_row);
  if (old_row != new_row) {
    atk_object_notify_state_change(new_object, ATK_STATE_SELECTED, TRUE);
    if (focused) atk_object_notify_state_change(new_object, ATK_STATE_FOCUSED, TRUE);
  }
  g_signal_emit_by_name(list, "active-descendant-changed", new_object);
  g_signal_emit_by_name(list, "selection-changed");
  g_object_unref(new_object);
}

void AccessibleFocusChanged(AtkObject* list, bool focused) {
  if (list == nullptr || !IsListAccessible(list)) return;
  AccessibleRows* owner = ListOf(list);
  if (owner == nullptr || owner->SelectedRow() < 0) return;
  AtkObject* row = RefRow(list, owner->SelectedRow());
  atk_object_notify_state_change(row, ATK_STATE_FOCUSED, focused);
  if (focused) g_signal_emit_by_name(list, "active-descendant-changed", row);
  g_object_unref(row);
}

void AccessibleRowsAdded(AtkObject* list, int first) {
  if (list == nullptr || !IsListAccessible(list) || !InRange(ListOf(list), first)) return;
  // One notice for the rows added together (a file's worth at once): the
  // first of them, as the toolkit's own lists say a row was inserted.
  AtkObject* row = RefRow(list, first);
  g_signal_emit_by_name(list, "children-changed::add", first, row);
  g_object_unref(row);
}

size_t AccessibleKeptRows(AtkObject* list) {
  if (list == nullptr || !IsListAccessible(list)) return 0;
  return AsListAccessible(list)->cache->rows.size();
}

}  // namespace velnara::ui

#include "browser/selection_guard.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace velnara::ui {
namespace {

// The views guarded now (one a browser), for the clipboard's way in below.
std::vector<const SelectionGuard*>& Guards() {
  static std::vector<const SelectionGuard*> guards;
  return guards;
}

}  // namespace

SelectionGuard::SelectionGuard(Gtk::Widget& view)
    : primary_(Gtk::Clipboard::get_for_display(view.get_display(), GDK_SELECTION_PRIMARY)) {
  view.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
  // Seen before the page sees them; the page gets them all the same.
  pressed_ = view.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        button_down_ = true;
        Pressed();
        return false;
      },
      /*after=*/false);
  released_ = view.signal_button_release_event().connect(
      [this](GdkEventButton*) {
        button_down_ = false;
        Pressed();
        return false;
      },
      /*after=*/false);
  key_ = view.signal_key_press_event().connect(
      [this](GdkEventKey*) {
        Pressed();
        return false;
      },
      /*after=*/false);
  Guards().push_back(this);
}

SelectionGuard::~SelectionGuard() {
  auto& guards = Guards();
  guards.erase(std::remove(guards.begin(), guards.end(), this), guards.end());
  pressed_.disconnect();
  released_.disconnect();
  key_.disconnect();
}

void SelectionGuard::Pressed() {
  last_press_us_ = g_get_monotonic_time();
  refusal_told_ = false;
}

bool SelectionGuard::ViewersGesture() const {
  return button_down_ || g_get_monotonic_time() - last_press_us_ <= kGestureUs;
}

bool SelectionGuard::MayOffer(GtkClipboard* clipboard) {
  const SelectionGuard* refusing = nullptr;
  for (const SelectionGuard* guard : Guards()) {
    if (guard->primary_->gobj() != clipboard) continue;
    if (guard->ViewersGesture()) return true;
    refusing = guard;
  }
  if (refusing == nullptr) return true;
  if (!refusing->refusal_told_) {
    g_debug("the page's own selection is kept from the primary selection");
    refusing->refusal_told_ = true;
  }
  return false;
}

}  // namespace velnara::ui

// The browser offers every change of the page's selection, whoever made it,
// as the display's primary selection through this one GTK call, and its API
// has no say in that. Taking the selection back afterwards is too late and
// need not end: the program that held it has lost it, the page's text was on
// offer meanwhile, and in GTK 3 a clear is itself an owner change once the
// program has ever held the selection, so clears answering owner changes feed
// themselves, while a page may select again whenever its selection goes. So
// the program's own definition of the call stands in front of GTK's (the
// dynamic linker takes the executable's first): a primary selection the
// viewer did not make is refused before anything reaches the display, and
// WebKit, told so, drops what it offered. Nothing else in the program sets
// the primary selection this way.
extern "C" gboolean gtk_clipboard_set_with_data(GtkClipboard* clipboard,
                                                const GtkTargetEntry* targets, guint n_targets,
                                                GtkClipboardGetFunc get_func,
                                                GtkClipboardClearFunc clear_func,
                                                gpointer user_data) {
  using SetWithData = gboolean (*)(GtkClipboard*, const GtkTargetEntry*, guint, GtkClipboardGetFunc,
                                   GtkClipboardClearFunc, gpointer);
  static const auto gtk_set_with_data =
      reinterpret_cast<SetWithData>(dlsym(RTLD_NEXT, "gtk_clipboard_set_with_data"));
  if (gtk_set_with_data == nullptr || !velnara::ui::SelectionGuard::MayOffer(clipboard)) {
    return FALSE;
  }
  return gtk_set_with_data(clipboard, targets, n_targets, get_func, clear_func, user_data);
}

#include "browser/selection_guard.h"

namespace velnara::ui {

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
  owner_change_ =
      primary_->signal_owner_change().connect(sigc::mem_fun(*this, &SelectionGuard::OwnerChanged));
}

SelectionGuard::~SelectionGuard() {
  pressed_.disconnect();
  released_.disconnect();
  key_.disconnect();
  owner_change_.disconnect();
}

void SelectionGuard::Pressed() { last_press_us_ = g_get_monotonic_time(); }

bool SelectionGuard::ViewersGesture() const {
  return button_down_ || g_get_monotonic_time() - last_press_us_ <= kGestureUs;
}

void SelectionGuard::OwnerChanged(GdkEventOwnerChange*) {
  // The browser makes the page's selection the primary one as soon as it
  // changes. Without the viewer's hand in it, it goes again: clearing gives
  // up only a selection this program holds, never another program's.
  if (!ViewersGesture()) primary_->clear();
}

}  // namespace velnara::ui

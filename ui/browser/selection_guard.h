// The page takes no selection without the viewer: what its scripts select
// on their own (textarea.select(), a range made in a timer) never becomes the
// desktop's primary selection, the text a middle click pastes elsewhere.
#pragma once

#include <gtkmm.h>

#include <cstdint>

namespace velnara::ui {

class SelectionGuard {
 public:
  // How long after the viewer's last press or release in the page a
  // selection counts as the viewer's (a double click, a drag, Shift+arrows).
  static constexpr std::int64_t kGestureUs = 500 * 1000;

  // Watches the viewer's presses in `view`; from now on the primary
  // selection of its display is offered only for the viewer's own.
  explicit SelectionGuard(Gtk::Widget& view);
  ~SelectionGuard();
  SelectionGuard(const SelectionGuard&) = delete;
  SelectionGuard& operator=(const SelectionGuard&) = delete;

  // Whether a selection made now would be the viewer's.
  bool ViewersGesture() const;

  // Whether contents may be offered on `clipboard` now: not on the primary
  // selection of a guarded view's display without the viewer's hand in it.
  static bool MayOffer(GtkClipboard* clipboard);

 private:
  void Pressed();

  Glib::RefPtr<Gtk::Clipboard> primary_;
  bool button_down_ = false;
  std::int64_t last_press_us_ = 0;
  // Whether a refusal since the viewer's last press is in the debug trail: a
  // page that selects in a loop is told of once, not at every try.
  mutable bool refusal_told_ = false;
  sigc::connection pressed_, released_, key_;
};

}  // namespace velnara::ui

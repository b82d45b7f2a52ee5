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

  // Watches the viewer's presses in `view` and the display's primary
  // selection.
  explicit SelectionGuard(Gtk::Widget& view);
  ~SelectionGuard();
  SelectionGuard(const SelectionGuard&) = delete;
  SelectionGuard& operator=(const SelectionGuard&) = delete;

  // Whether a selection made now would be the viewer's.
  bool ViewersGesture() const;

 private:
  void Pressed();
  void OwnerChanged(GdkEventOwnerChange* event);

  Glib::RefPtr<Gtk::Clipboard> primary_;
  bool button_down_ = false;
  std::int64_t last_press_us_ = 0;
  sigc::connection pressed_, released_, key_, owner_change_;
};

}  // namespace velnara::ui

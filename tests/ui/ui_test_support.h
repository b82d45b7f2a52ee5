// Helpers for the in-process window tests: a scratch working directory,
// waiting on the main loop for a condition, and real X input through xdotool.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "message_boxes.h"
#include "scratch_dir.h"

namespace velnara::ui::testing {

// Runs the main loop until `done` holds or `seconds` have passed.
inline bool PumpUntil(const std::function<bool()>& done, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto* context = g_main_context_default();
  // A tick that wakes the loop every 10 ms to look at the condition and the clock.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(context, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

// The window is on the screen: the X server has mapped it (GTK's own mapped
// flag is set before that) and its list has been laid out.
inline bool OnScreen(Gtk::Window& window, Gtk::Widget& list) {
  auto gdk_window = window.get_window();
  return window.get_mapped() && gdk_window &&
         !(gdk_window->get_state() & Gdk::WINDOW_STATE_WITHDRAWN) && list.get_allocated_width() > 1;
}

// Shows the window and waits until it is on the screen and its list has been
// drawn: only then does X input reach it.
inline bool ShowOnScreen(Gtk::Window& window, Gtk::Widget& list) {
  bool drawn = false;
  auto connection = list.signal_draw().connect(
      [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      false);
  window.show();
  const bool ok = PumpUntil([&] { return drawn && OnScreen(window, list); });
  connection.disconnect();
  return ok;
}

// Lets every pending event be handled.
inline void Drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs xdotool with real X input while the main loop keeps going, and waits
// for it to finish.
inline void XDo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  Glib::Pid pid;
  Glib::spawn_async(std::string(), argv, Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD,
                    Glib::SlotSpawnChildSetup(), &pid);
  bool exited = false;
  Glib::signal_child_watch().connect(
      [&exited](Glib::Pid child, int) {
        Glib::spawn_close_pid(child);
        exited = true;
      },
      pid);
  ASSERT_TRUE(PumpUntil([&] { return exited; })) << "xdotool did not finish";
  Drain();
}

// A click (or press and release) of `button` at a screen position.
inline void ClickAt(int x, int y, int button = 1) {
  XDo({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

inline void Key(const std::string& key) { XDo({"key", key}); }

struct RecordedBox {
  BoxKind kind;
  std::string caption, text;
};

// Runs each test in a fresh working directory, with the dialogs recorded
// instead of shown.
class WindowTest : public velnara::testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    SetBoxRecorder([this](BoxKind kind, const std::string& caption, const std::string& text) {
      boxes.push_back({kind, caption, text});
    });
  }
  void TearDown() override {
    SetBoxRecorder({});
    Drain();
    ScratchDirTest::TearDown();
  }
  std::vector<RecordedBox> boxes;
};

}  // namespace velnara::ui::testing

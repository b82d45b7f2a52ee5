// The channel list at scale: loads a generated list of N rows into the real
// list widget, then times End (and Home) from the key press to the frame that
// shows the last (first) page, and reports the memory the list takes.
// Usage: grid_scale <rows> [presses]   (on an X display)
#include <gtkmm.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "channel_files.h"
#include "channel_list.h"
#include "channel_list_gen.h"
#include "memory_file_ops.h"
#include "skin.h"

namespace {

long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

void Pump(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Sends a key press to the list and waits for the frame painted after it.
double TimeKey(velnara::ui::ChannelList& grid, Gtk::Widget& area, guint keyval) {
  bool painted = false;
  auto clock = area.get_frame_clock();
  const gulong id = g_signal_connect_swapped(clock->gobj(), "after-paint",
                                             G_CALLBACK(+[](bool* p) { *p = true; }), &painted);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(area.get_window()->gobj()));
  event->key.keyval = keyval;
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  const auto t0 = std::chrono::steady_clock::now();
  gtk_main_do_event(event);
  Pump([&] { return painted; });
  const auto t1 = std::chrono::steady_clock::now();
  gdk_event_free(event);
  g_signal_handler_disconnect(clock->gobj(), id);
  (void)grid;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::stoi(argv[1]) : 5'000'000;
  const int presses = argc > 2 ? std::stoi(argv[2]) : 20;
  auto app =
      Gtk::Application::create("org.velnara.VelnaraTV.GridScale", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  velnara::ui::InstallSkin();

  const long before = StatusKib("VmRSS:");
  velnara::testing::MemoryFileOps ops;
  ops.files["list.txt"] = velnara::bench::GenerateChannelList(rows);
  const size_t file_bytes = ops.files["list.txt"].size();

  Gtk::Window window;
  window.set_default_size(140, 464);
  velnara::ui::ChannelList grid;
  window.add(grid);
  const auto t0 = std::chrono::steady_clock::now();
  velnara::LoadChannelList(grid, ops);
  const auto t1 = std::chrono::steady_clock::now();
  // The generated file itself, held here only to feed the loader.
  ops.files.clear();
  malloc_trim(0);
  const long after = StatusKib("VmRSS:");

  window.show_all();
  Gtk::Widget& area = *grid.get_children()[0];
  Pump([&] { return area.get_mapped() && area.get_allocated_height() > 1; });
  area.grab_focus();
  if (rows > 0) TimeKey(grid, area, GDK_KEY_Home);  // the first page, drawn once

  std::vector<double> end_ms{0.0};
  // An empty list has no page to move to and draws nothing new.
  for (int i = 0; i < presses && rows > 0; ++i) {
    end_ms.push_back(TimeKey(grid, area, GDK_KEY_End));
    TimeKey(grid, area, GDK_KEY_Home);
  }
  std::sort(end_ms.begin(), end_ms.end());

  // Typing a channel's number or a name's start: the first lookup builds its
  // index, the later ones use it.
  auto ms_of = [](auto&& work) {
    const auto a = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
  };
  // The indexes are built in idle time after the list is first drawn.
  const double indexing = ms_of([&] { Pump([&] { return grid.Indexed(); }); });
  int found_number = -1, found_name = -1;
  const int32_t wanted = rows > 0 ? rows - 1 : 0;
  const double number_first = ms_of([&] { found_number = grid.FindChannel(wanted); });
  const double number_next = ms_of([&] { found_number = grid.FindChannel(wanted); });
  // "Россия 9999..." in UTF-8: the generator's second name, the last odd row.
  const std::string name = "\xD0\xA0\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD1\x8F " +
                           std::to_string(rows % 2 == 0 ? rows - 1 : rows - 2);
  const double name_first = ms_of([&] { found_name = grid.FindByName(name, 0); });
  const double name_next = ms_of([&] { found_name = grid.FindByName(name, 0); });
  std::printf(
      "typing: indexes complete %.0f ms after the End presses; number lookup %.3f ms, again "
      "%.3f ms; name lookup (the last row) %.1f ms, again %.1f ms%s\n",
      indexing, number_first, number_next, name_first, name_next,
      rows < 2 || (found_number == wanted && found_name >= 0) ? "" : " (not found)");
  const bool last = grid.RowCount() == rows && grid.SelectedRow() == (rows > 0 ? 0 : -1);
  std::printf(
      "rows %d, list.txt %.1f MB: load %.0f ms, list memory %.1f MB (%.2f x the file), "
      "End to drawn: median %.2f ms, max %.2f ms%s\n",
      rows, file_bytes / 1e6, std::chrono::duration<double, std::milli>(t1 - t0).count(),
      (after - before) / 1024.0, file_bytes ? (after - before) * 1024.0 / file_bytes : 0.0,
      end_ms[end_ms.size() / 2], end_ms.back(), last ? "" : " (rows or selection wrong)");
  return last ? 0 : 1;
}

// The page watch on a real view: a page that spins is found out by the
// heartbeat, one that answers is not; the network process is watched with
// the web process; and when a channel loads in a new web process because the
// one before has grown with the pages it took in.
#include "browser/page_watch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "browser/page_policy.h"
#include "ui_test_support.h"

namespace velnara::ui {
namespace {

// The first load that renews, of `loads` with the memory `memory(load)`
// (loads counted from 1), or none.
std::optional<unsigned> FirstRenewal(unsigned loads,
                                     const std::function<std::uint64_t(unsigned)>& memory) {
  ProcessRenewal renewal;
  for (unsigned load = 1; load <= loads; ++load) {
    if (renewal.RenewBeforeLoad(memory(load))) return load;
  }
  return std::nullopt;
}

TEST(ProcessRenewal, OnlyAProcessThatGrewAfterItsFirstLoads) {
  constexpr unsigned kAfter = ProcessRenewal::kLoadsBeforeRenewal;
  constexpr std::uint64_t kGrowth = ProcessRenewal::kGrowthMB;
  struct Case {
    const char* what;
    std::function<std::uint64_t(unsigned)> memory;
    std::optional<unsigned> renews;
  };
  for (const Case& c : {
           Case{"level", [](unsigned) { return 200u; }, std::nullopt},
           Case{"grown within the bound",
                [](unsigned load) { return load < 50 ? 200u : 200 + kGrowth; }, std::nullopt},
           Case{"grown early: renewed only past the first loads",
                [](unsigned load) { return load < 10 ? 200u : 201 + kGrowth; }, kAfter + 1},
           Case{"grown late",
                [](unsigned load) { return load < kAfter * 2 ? 200u : 201 + kGrowth; }, kAfter * 2},
           // Its lowest size counts, wherever it was seen: the size swings
           // as the page's objects are collected.
           Case{"swinging, lowest seen late",
                [](unsigned load) -> std::uint64_t {
                  return load == kAfter + 50 ? 180 : load % 2 ? 195 : 205;
                },
                kAfter + 52},
           Case{"not known", [](unsigned) { return 0u; }, std::nullopt},
           Case{"known only late",
                [](unsigned load) -> std::uint64_t {
                  return load < kAfter * 2 ? 0 : 200 + (load - kAfter * 2);
                },
                kAfter * 2 + kGrowth + 1},
       }) {
    EXPECT_EQ(FirstRenewal(1000, c.memory), c.renews) << c.what;
  }
}

TEST(ProcessRenewal, ANewProcessCountsAfresh) {
  ProcessRenewal renewal;
  for (unsigned load = 1; load <= ProcessRenewal::kLoadsBeforeRenewal; ++load) {
    EXPECT_FALSE(renewal.RenewBeforeLoad(load < 10 ? 200 : 300));
  }
  EXPECT_TRUE(renewal.RenewBeforeLoad(300));
  renewal.NewProcess();
  for (unsigned load = 1; load <= ProcessRenewal::kLoadsBeforeRenewal; ++load) {
    EXPECT_FALSE(renewal.RenewBeforeLoad(load < 10 ? 200 : 300)) << load;
  }
}

// A view in a window on the test display, with a watch on it that counts
// what it reports.
struct WatchedPage {
  explicit WatchedPage(WebKitWebContext* context)
      : view(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context)))) {
    g_signal_connect(view.get(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) {
                         static_cast<WatchedPage*>(self)->loaded = true;
                       }
                     }),
                     this);
  }

  void Load(const char* html) {
    webkit_web_view_load_html(view.get(), html, "http://203.0.113.10/");
  }

  void Watch() {
    watch =
        std::make_unique<PageWatch>(view.get(), PageWatch::Hooks{[this] { ++unresponsive; },
                                                                 [this](PageWatch::Bound bound) {
                                                                   ++past_bound;
                                                                   last_bound = bound;
                                                                 }});
    watch->SetRunning(true);
  }

  // A web process that never answers would not end by itself when its view
  // goes: ended here, as the program ends it.
  ~WatchedPage() {
    watch.reset();
    g_signal_handlers_disconnect_by_data(view.get(), this);
    webkit_web_view_terminate_web_process(view.get());
  }

  GObjectPtr<WebKitWebView> view;
  std::unique_ptr<PageWatch> watch;
  bool loaded = false;
  int unresponsive = 0;
  int past_bound = 0;
  std::optional<PageWatch::Bound> last_bound;
};

// The first question is asked at the first heartbeat and counted unanswered
// at the first heartbeat past the answer's bound.
constexpr double kHeartbeatBound =
    2 * PageWatch::kHeartbeatSeconds + PageWatch::kAnswerBoundMs / 1000.0 + 2;

TEST(PageWatch, ASpinningPageIsFoundAndAnAnsweringOneIsNot) {
  PlayerContext context;
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL);
  window.add(box);
  window.set_default_size(400, 200);
  WatchedPage answering(context.get()), spinning(context.get());
  for (WatchedPage* page : {&answering, &spinning}) {
    gtk_box_pack_start(box.gobj(), GTK_WIDGET(page->view.get()), TRUE, TRUE, 0);
  }
  window.show_all();
  // A page busy with timers of its own still answers between them.
  answering.Load(
      "<body><script>setInterval(() => { document.body.textContent = Date.now(); }, 50);"
      "</script></body>");
  // Once loaded, the page never gives its thread back.
  spinning.Load(
      "<body><script>onload = () => setTimeout(() => { for (;;) {} }, 100);"
      "</script></body>");
  ASSERT_TRUE(testing::PumpUntil([&] { return answering.loaded && spinning.loaded; }, 30));
  // The answering page's watch first: at each heartbeat it is looked at
  // before the spinning one, so it has had as many when that one is found.
  answering.Watch();
  spinning.Watch();
  EXPECT_TRUE(testing::PumpUntil([&] { return spinning.unresponsive > 0; }, kHeartbeatBound));
  EXPECT_EQ(spinning.unresponsive, 1);
  EXPECT_EQ(answering.unresponsive, 0);
  // One busy thread is within the processor bound.
  EXPECT_EQ(spinning.past_bound + answering.past_bound, 0);
}

// Bounds that any network process with a page is past, and no web process.
TEST(PageWatch, TheNetworkProcessPastABoundEndsThePage) {
  struct Case {
    PageWatch::Bound bound;
    PageWatch::Bounds bounds;
  };
  for (const Case& c : {Case{PageWatch::Bound::kMemory, {.network_memory_mb = 1}},
                        // Any processor time over the window.
                        Case{PageWatch::Bound::kProcessor, {.network_cores = 0}}}) {
    SCOPED_TRACE(c.bound == PageWatch::Bound::kMemory ? "memory" : "processor");
    PlayerContext context;
    Gtk::Window window;
    window.set_default_size(400, 200);
    WatchedPage page(context.get());
    bool ended = false;
    g_signal_connect(page.view.get(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer ended) { *static_cast<bool*>(ended) = true; }),
                     &ended);
    window.add(*Glib::wrap(GTK_WIDGET(page.view.get())));
    window.show_all();
    // The page keeps the network process at work (local storage is its).
    page.Load(
        "<body><script>let n = 0; setInterval(() => localStorage.setItem('k', n++), 20);"
        "</script></body>");
    ASSERT_TRUE(testing::PumpUntil([&] { return page.loaded; }, 30));
    PageWatch::SetBounds(c.bounds);
    page.Watch();
    EXPECT_TRUE(testing::PumpUntil([&] { return ended; }, PageWatch::kProcessorWindowSeconds + 10));
    PageWatch::SetBounds({});
    EXPECT_EQ(page.past_bound, 1);
    EXPECT_EQ(page.last_bound, c.bound);
    g_signal_handlers_disconnect_by_data(page.view.get(), &ended);
  }
}

// The network processes of this process: its children of that name.
std::vector<pid_t> NetworkProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read: it is not counted then.
    FILE* file = std::fopen((entry.path() / "stat").c_str(), "re");
    if (file == nullptr) continue;
    char buffer[512] = {};
    const size_t size = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const std::string stat(buffer, size);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitNetworkPr") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(PageWatch, ANetworkProcessThatKeepsWhatItHeldIsEndedAndTheNextPageLoads) {
  PlayerContext context;
  Gtk::Window window;
  window.set_default_size(400, 200);
  WatchedPage page(context.get());
  window.add(*Glib::wrap(GTK_WIDGET(page.view.get())));
  window.show_all();
  page.Load("<body>page</body>");
  ASSERT_TRUE(testing::PumpUntil([&] { return page.loaded; }, 30));
  const std::vector<pid_t> before = NetworkProcesses();
  ASSERT_EQ(before.size(), 1u);
  // No network process is ever within 1 MB: once the page's web process is
  // ended for it, the network process is ended too.
  PageWatch::SetBounds({.network_memory_mb = 1});
  page.Watch();
  EXPECT_TRUE(testing::PumpUntil([&] { return NetworkProcesses().empty(); }, 20));
  PageWatch::SetBounds({});
  EXPECT_EQ(page.past_bound, 1);
  // WebKit starts another with the next load.
  page.loaded = false;
  page.Load("<body>next</body>");
  EXPECT_TRUE(testing::PumpUntil([&] { return page.loaded; }, 30));
  const std::vector<pid_t> after = NetworkProcesses();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
}

}  // namespace
}  // namespace velnara::ui

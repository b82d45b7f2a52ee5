// The start-up room: the environment it leaves, the one session-bus
// connection it keeps for the whole program, and its place before the
// channel files' thread; the desktop wing with that connection and without.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "browser/rendering.h"
#include "desktop/media_controls.h"
#include "desktop/screen_keeper.h"
#include "memory_file_ops.h"
#include "program.h"
#include "scratch_dir.h"
#include "startup.h"
#include "ui_test_support.h"

namespace velnara::ui {
namespace {

using testing::PumpUntil;

// The variables the room reads or changes, as they were before each test.
class SavedEnvironment {
 public:
  SavedEnvironment() {
    for (const char* name : kNames) {
      const char* value = g_getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      g_unsetenv(name);
    }
  }
  ~SavedEnvironment() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        g_setenv(kNames[i], saved_[i]->c_str(), TRUE);
      } else {
        g_unsetenv(kNames[i]);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"GDK_GL",
                                           "WEBKIT_DISABLE_DMABUF_RENDERER",
                                           "WEBKIT_GST_ENABLE_HLS_SUPPORT",
                                           "AT_SPI_BUS_ADDRESS",
                                           "NO_AT_BRIDGE",
                                           "DBUS_SESSION_BUS_ADDRESS"};
  std::vector<std::optional<std::string>> saved_;
};

// A session bus of the test's own (dbus-daemon), stopped at the end.
class PrivateBus {
 public:
  PrivateBus() {
    int out = -1;
    Glib::spawn_async_with_pipes(
        std::string(),
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address"},
        Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD | Glib::SPAWN_STDERR_TO_DEV_NULL,
        Glib::SlotSpawnChildSetup(), &pid_, nullptr, &out, nullptr);
    if (FILE* lines = fdopen(out, "r")) {
      char line[512] = {};
      if (std::fgets(line, sizeof line, lines) != nullptr) address = line;
      std::fclose(lines);
    }
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) {
      address.pop_back();
    }
  }
  ~PrivateBus() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    Glib::spawn_close_pid(pid_);
  }
  std::string address;

 private:
  Glib::Pid pid_ = 0;
};

// org.a11y.Bus on `bus`, as at-spi-bus-launcher offers it, answering
// GetAddress with `a11y_address`. It answers from a thread of its own: the
// room asks synchronously from this one.
class AccessibilityBusStandIn {
 public:
  AccessibilityBusStandIn(const std::string& bus, const std::string& a11y_address)
      : a11y_address_(a11y_address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, bus, &ready] { Serve(bus, ready); });
    owned_ = started.get();
  }
  ~AccessibilityBusStandIn() {
    // Through its context: a quit called before the thread's loop runs is
    // lost, and a test that asks nothing gets here that soon on a busy
    // machine.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.load(), nullptr);
    g_source_attach(quit, g_main_loop_get_context(loop_));
    g_source_unref(quit);
    thread_.join();
  }
  bool owned() const { return owned_; }

 private:
  void Serve(const std::string& bus, std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.a11y.Bus'><method name='GetAddress'>"
        "<arg direction='out' type='s'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable kVTable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
          const auto* self = static_cast<const AccessibilityBusStandIn*>(data);
          g_dbus_method_invocation_return_value(invocation,
                                                g_variant_new("(s)", self->a11y_address_.c_str()));
        },
        nullptr,
        nullptr,
        {}};
    bool owned = false;
    if (connection != nullptr) {
      g_dbus_connection_register_object(connection, "/org/a11y/bus", node->interfaces[0], &kVTable,
                                        this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.a11y.Bus", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owned = answer == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    loop_ = g_main_loop_new(context, FALSE);
    ready.set_value(owned);
    g_main_loop_run(loop_);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string a11y_address_;
  std::thread thread_;
  std::atomic<GMainLoop*> loop_ = nullptr;
  bool owned_ = false;
};

bool NameOwned(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

class StartupTest : public velnara::testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // GIO keeps one session-bus connection a process: where the tests'
    // application found a bus already, the room is handed that one.
    GApplication* app = g_application_get_default();
    shared_bus_before_ = app != nullptr && g_application_get_dbus_connection(app) != nullptr;
  }
  void TearDown() override {
    // The connection the room made goes with its last holder; the next
    // test's room makes a new one.
    if (made_ != nullptr) {
      EXPECT_TRUE(PumpUntil([&] { return made_ == nullptr; })) << "the connection was kept";
      if (made_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(made_), &made_);
    }
    ScratchDirTest::TearDown();
  }
  // Where the room made the connection, the test's bus may go without
  // ending the process (GIO ends it when a session bus closes).
  void Watch(const PreparedProcess& prepared) {
    if (prepared.session_bus() == nullptr || shared_bus_before_) return;
    g_dbus_connection_set_exit_on_close(prepared.session_bus(), FALSE);
    if (made_ == nullptr) {
      made_ = prepared.session_bus();
      g_object_add_weak_pointer(G_OBJECT(made_), &made_);
    }
  }
  SavedEnvironment environment_;
  bool shared_bus_before_ = false;
  gpointer made_ = nullptr;
};

TEST_F(StartupTest, SetsTheToolkitsUpHidesTheSessionBusAndKeepsOneConnection) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), TRUE);
  AccessibilityBusStandIn a11y(bus.address, "unix:path=/run/velnara-test/a11y");
  ASSERT_TRUE(a11y.owned());

  const PreparedProcess prepared = PrepareProcess();
  Watch(prepared);
  ASSERT_NE(prepared.session_bus(), nullptr);
  if (HasHardwareRenderer()) {
    EXPECT_EQ(g_getenv("GDK_GL"), nullptr);
    EXPECT_EQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  } else {
    EXPECT_STREQ(g_getenv("GDK_GL"), "disable");
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  }
  EXPECT_STREQ(g_getenv("WEBKIT_GST_ENABLE_HLS_SUPPORT"), "1");
  // The web processes find no session bus; GTK's bridge finds its bus.
  EXPECT_EQ(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  if (!shared_bus_before_) {
    EXPECT_STREQ(g_getenv("AT_SPI_BUS_ADDRESS"), "unix:path=/run/velnara-test/a11y");
  }

  // Every later caller in the process is given the kept connection, the
  // variable gone: the application registers on it.
  GDBusConnection* later = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  EXPECT_EQ(later, prepared.session_bus());
  if (later != nullptr) g_object_unref(later);
  {
    auto app =
        Gio::Application::create("org.velnara.VelnaraTV.StartupTest", Gio::APPLICATION_NON_UNIQUE);
    app->register_application();
    ASSERT_TRUE(app->get_dbus_connection());
    EXPECT_EQ(app->get_dbus_connection()->gobj(), prepared.session_bus());
  }
  // The desktop wing, handed the connection, publishes the program's
  // player on it.
  if (!shared_bus_before_) {
    MediaControls controls(prepared.session_bus(), {});
    EXPECT_TRUE(
        PumpUntil([&] { return NameOwned(prepared.session_bus(), MediaControls::BusName()); }));
  }
}

TEST_F(StartupTest, TheUsersOwnValuesStay) {
  const struct {
    const char* name;
    const char* value;
  } kOwn[] = {{"GDK_GL", "gles"},
              {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"},
              {"WEBKIT_GST_ENABLE_HLS_SUPPORT", "0"},
              {"AT_SPI_BUS_ADDRESS", "unix:path=/run/user/a11y-of-my-own"}};
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), TRUE);
  AccessibilityBusStandIn a11y(bus.address, "unix:path=/run/velnara-test/a11y");
  for (const auto& own : kOwn) g_setenv(own.name, own.value, TRUE);
  const PreparedProcess prepared = PrepareProcess();
  Watch(prepared);
  for (const auto& own : kOwn) EXPECT_STREQ(g_getenv(own.name), own.value) << own.name;
  EXPECT_EQ(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
}

TEST_F(StartupTest, NoAccessibilityBusAskedForWithTheBridgeOff) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), TRUE);
  AccessibilityBusStandIn a11y(bus.address, "unix:path=/run/velnara-test/a11y");
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  const PreparedProcess prepared = PrepareProcess();
  Watch(prepared);
  EXPECT_EQ(g_getenv("AT_SPI_BUS_ADDRESS"), nullptr);
  EXPECT_EQ(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
}

TEST_F(StartupTest, WithoutASessionBusNothingIsConnectedAndTheDesktopWingDoesNothing) {
  if (shared_bus_before_) GTEST_SKIP() << "this process has a session bus already";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velnara-test-bus", TRUE);
  const PreparedProcess prepared = PrepareProcess();
  EXPECT_EQ(prepared.session_bus(), nullptr);
  EXPECT_EQ(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  EXPECT_EQ(g_getenv("AT_SPI_BUS_ADDRESS"), nullptr);
  Gtk::Window window;
  ScreenKeeper keeper(window, prepared.session_bus());
  keeper.Update(true);
  keeper.Update(false);
  bool moved = false;
  MediaControls controls(prepared.session_bus(), {[&] { moved = true; }, {}, {}});
  controls.SetChannel("One", 1);
  controls.SetPlaying(true);
  testing::Drain();
  EXPECT_FALSE(moved);
}

// A connection of its own to `address`, as a program on the desktop has.
GObjectPtr<GDBusConnection> Connect(const std::string& address) {
  return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

class MediaControlsTest : public testing::WindowTest {};

TEST_F(MediaControlsTest, AHookThatThrowsOnACallFromTheDesktopReachesTheErrorBox) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  const auto program = Connect(bus.address);
  const auto panel = Connect(bus.address);
  ASSERT_TRUE(program && panel);
  int nexts = 0;
  MediaControls controls(program.get(), {[&] {
                                           if (++nexts == 1)
                                             throw Glib::Error(G_IO_ERROR, G_IO_ERROR_FAILED,
                                                               "No such channel");
                                         },
                                         {},
                                         {}});
  ASSERT_TRUE(PumpUntil([&] { return NameOwned(panel.get(), MediaControls::BusName()); }));
  int replies = 0;
  const auto next = [&] {
    g_dbus_connection_call(
        panel.get(), MediaControls::BusName().c_str(), "/org/mpris/MediaPlayer2",
        "org.mpris.MediaPlayer2.Player", "Next", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply != nullptr) {
            ++*static_cast<int*>(data);
            g_variant_unref(reply);
          }
        },
        &replies);
  };
  next();
  ASSERT_TRUE(PumpUntil([&] { return replies == 1 && !boxes.empty(); }));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(boxes[0].text, "No such channel.");
  // The controls still answer, and the next call's hook runs.
  next();
  ASSERT_TRUE(PumpUntil([&] { return replies == 2 && nexts == 2; }));
  EXPECT_EQ(boxes.size(), 1u);
}

// Reads the channel files from memory, and notes what the environment was
// as the reading thread opened the first of them.
class ObservingFileOps : public velnara::testing::MemoryFileOps {
 public:
  int Open(const std::string& path, int* fd) override {
    if (!opened_) {
      opened_ = true;
      session_bus_hidden = g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr;
      hls_on = g_getenv("WEBKIT_GST_ENABLE_HLS_SUPPORT") != nullptr;
    }
    return MemoryFileOps::Open(path, fd);
  }
  bool session_bus_hidden = false;
  bool hls_on = false;

 private:
  bool opened_ = false;
};

// Only the room makes what starting the channel files' thread takes: the
// thread cannot be started before the room.
static_assert(!std::is_default_constructible_v<PreparedProcess>);
static_assert(!std::is_copy_constructible_v<PreparedProcess>);

TEST_F(StartupTest, TheRoomIsDoneBeforeTheChannelFilesThreadStarts) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), TRUE);
  ObservingFileOps ops;
  ops.files = {{"server.txt", "10.0.0.1\n"}, {"list.txt", "One|1,\nTwo|2,\n"}};
  ProgramStart start(/*read_channel_files=*/true, ops);
  Watch(start.process);
  ASSERT_TRUE(start.channel_files);
  std::string host;
  velnara::testing::VectorGrid grid;
  start.channel_files->HandOver(host, grid);
  // The thread read the files in the environment the room left.
  EXPECT_TRUE(ops.session_bus_hidden);
  EXPECT_TRUE(ops.hls_on);
  EXPECT_EQ(host, "10.0.0.1");
  EXPECT_EQ(grid.rows, (std::vector<std::string>{"One|1,", "Two|2,"}));
  // As root, no thread and no reading.
  ProgramStart as_root(/*read_channel_files=*/false, ops);
  Watch(as_root.process);
  EXPECT_FALSE(as_root.channel_files);
}

}  // namespace
}  // namespace velnara::ui

// The look at a channel's stream, through the pages' real proxy, at a
// streaming server of the test's own that misbehaves as a CDN does: what
// each look finds.
#include "browser/stream_check.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "browser/page_proxy.h"

namespace velnara::ui {
namespace {

// A live HLS stream whose playlist advances by one segment a second, and a
// continuous stream, each of which can be told to fail.
class Server {
 public:
  enum class Mode { kServe, kSegments503, kAll503, kFrozen, kSilent, kRedirectAway, kSlow };

  Server() {
    server_.Get(R"(/live/hls\.m3u8)", [this](const httplib::Request&, httplib::Response& res) {
      const Mode mode = mode_;
      if (mode == Mode::kAll503) return void(res.status = 503);
      if (mode == Mode::kSilent) return Hold();
      if (mode == Mode::kRedirectAway) {
        return res.set_redirect("http://10.255.255.1/live/hls.m3u8");
      }
      int newest = Newest();
      if (mode == Mode::kFrozen) newest = frozen_;
      frozen_ = newest;
      std::string playlist =
          "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(newest - 2) +
          "\n";
      for (int i = newest - 2; i <= newest; ++i) {
        playlist += "#EXTINF:1.0,\nseg" + std::to_string(i) + ".ts\n";
      }
      res.set_content(playlist, "application/vnd.apple.mpegurl");
    });
    server_.Get(R"(/live/seg\d+\.ts)", [this](const httplib::Request&, httplib::Response& res) {
      if (mode_ == Mode::kSlow) {
        // 8 KB of a 1 s segment over 1.6 s: a link too slow for the stream.
        return res.set_chunked_content_provider(
            "video/mp2t", [this](size_t, httplib::DataSink& sink) {
              for (int i = 0; i < 8 && !stopping_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                sink.write(std::string(1024, 'G').data(), 1024);
              }
              sink.done();
              return true;
            });
      }
      if (mode_ != Mode::kServe && mode_ != Mode::kFrozen) return void(res.status = 503);
      res.set_content(std::string(8192, 'G'), "video/mp2t");
    });
    server_.Get("/live/ts", [this](const httplib::Request&, httplib::Response& res) {
      if (mode_ == Mode::kAll503) return void(res.status = 503);
      if (mode_ == Mode::kSilent) return Hold();
      // MPEG-TS packets, whose bytes are anything ('<' among them).
      std::string packets;
      while (packets.size() < 64 * 1024)
        packets += std::string("G<\x10\x00", 4) + std::string(184, '<');
      res.set_content(packets, "video/mp2t");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  void Set(Mode mode) { mode_ = mode; }
  int port() const { return port_; }
  std::string Address(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int Newest() const { return static_cast<int>(g_get_monotonic_time() / 1000000) % 100000 + 10; }
  // Takes the request and sends nothing, until the test ends.
  void Hold() {
    for (int i = 0; i < 100 && !stopping_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<Mode> mode_{Mode::kServe};
  std::atomic<int> frozen_{0};
  std::atomic<bool> stopping_{false};
};

// The looks' findings at `stream` while the main loop runs for `ms`.
std::string Looks(StreamCheck& check, const std::string& stream, unsigned ms) {
  std::string seen;
  check.Start(stream, [&](bool flowing) { seen += flowing ? "1" : "0"; });
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      ms,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  check.Stop();
  return seen;
}

TEST(StreamCheck, WhatEachLookFinds) {
  Server server;
  PageProxy proxy({"127.0.0.1:" + std::to_string(server.port())});
  ASSERT_EQ(proxy.error(), "");
  using Mode = Server::Mode;
  struct Case {
    const char* what;
    Mode mode;
    const char* path;
    unsigned ms;
    // Each look's finding, matched as a whole: "1+" some flowing, "0+"
    // none, "1+0+" first flowing and then not.
    const char* expected;
  };
  for (const Case& c : {
           Case{"a live playlist and its segments", Mode::kServe, "/live/hls.m3u8", 1800, "1+"},
           Case{"segments that answer 503", Mode::kSegments503, "/live/hls.m3u8", 1800, "0+"},
           Case{"a playlist that answers 503", Mode::kAll503, "/live/hls.m3u8", 1800, "0+"},
           Case{"a stale playlist", Mode::kFrozen, "/live/hls.m3u8", 5500, "1+0+"},
           Case{"segments slower than they play", Mode::kSlow, "/live/hls.m3u8", 2500, "0+"},
           Case{"a continuous stream", Mode::kServe, "/live/ts", 1800, "1+"},
           Case{"a server that takes the request and sends nothing", Mode::kSilent, "/live/ts",
                3000, "0+"},
           // The proxy refuses the viewer's own network the stream did not
           // name, for the look as for the page.
           Case{"a redirect into the viewer's network", Mode::kRedirectAway, "/live/hls.m3u8", 1800,
                "0+"},
       }) {
    StreamCheck check(proxy.own_uri(), "test");
    server.Set(c.mode);
    const std::string seen = Looks(check, server.Address(c.path), c.ms);
    EXPECT_TRUE(std::regex_match(seen, std::regex(c.expected))) << c.what << ": " << seen;
  }
}

}  // namespace
}  // namespace velnara::ui

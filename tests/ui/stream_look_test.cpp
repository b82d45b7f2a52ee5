// The look into a channel's stream that names its missing decoders, through
// the pages' real proxy, at a stream server of the test's own: what it names
// of the streams TV services send, and that a hostile server's stream takes
// it nowhere the page could not go (another loopback address stands for the
// viewer's network) and costs it no more than its bounds.
#include "browser/stream_look.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/page_proxy.h"
#include "media_test_support.h"
#include "ui_test_support.h"

namespace velnara::ui {
namespace {

using namespace testing;  // the pieces, the decoders hidden, the streams written

const std::vector<std::string> kH264AndAacDecoders = {
    "avdec_h264", "openh264dec", "avdec_aac", "avdec_aac_fixed", "avdec_aac_latm", "faad"};
const std::vector<std::string> kHevcDecoders = {"avdec_h265", "libde265dec"};
const std::string kH264Video = "x264enc speed-preset=ultrafast bitrate=300 ! h264parse";
const std::string kAacSound = "avenc_aac ! aacparse";

std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stream server at `host` that records the paths asked of it, and the
// bytes its endless answers sent and how many of them were read to their
// end. Its answers are set before it starts.
class StreamServer {
 public:
  // What an endless answer sends at most: to a look bounded at a few MB,
  // without end.
  static constexpr std::size_t kEndless = 64 << 20;

  explicit StreamServer(const std::string& host) : host_(host) {
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(request.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port(host);
  }
  ~StreamServer() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  void Start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  std::string HostAndPort() const { return host_ + ":" + std::to_string(port_); }
  std::string Address(const std::string& path) const { return "http://" + HostAndPort() + path; }

  void Serve(const std::string& path, const std::string& body, const char* type) {
    server_.Get(path, [body, type](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, type);
    });
  }
  void Redirect(const std::string& path, const std::string& to) {
    server_.Get(path, [to](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(to);
    });
  }
  // `head`, then `filler` again and again, made as it is sent.
  void ServeEndless(const std::string& path, const std::string& head, const std::string& filler,
                    const char* type) {
    const auto provide = [=, this](size_t offset, httplib::DataSink& sink) {
      if (stopping_ || offset >= kEndless) {
        drained_ += offset >= kEndless ? 1 : 0;
        sink.done();
        return true;
      }
      std::string chunk = offset == 0 ? head : "";
      while (chunk.size() < 64 * 1024) chunk += filler;
      sent_ += chunk.size();
      return sink.write(chunk.data(), chunk.size());
    };
    server_.Get(path, [type, provide](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(type, provide);
    });
  }
  httplib::Server& server() { return server_; }

  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  std::size_t sent_mb() const { return sent_ >> 20; }
  int drained() const { return drained_; }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.clear();
    sent_ = 0;
    drained_ = 0;
  }

 private:
  std::string host_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<int> drained_{0};
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

// This process's peak resident memory over its size when last reset.
class PeakMemory {
 public:
  void Reset() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak back to the size now
    base_kib_ = Kib("VmRSS:");
  }
  long GrowthMib() const { return (Kib("VmHWM:") - base_kib_) / 1024; }

 private:
  static long Kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return 0;
  }
  long base_kib_ = 0;
};

class StreamLookTest : public velnara::testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  }

  // What the look into `uri` found no decoder for, as the pieces it names,
  // each once (as the notice names them).
  static std::string Look(const std::string& uri, const std::string& proxy_uri) {
    bool done = false;
    std::vector<MediaPiece> missing;
    StreamLook look(uri, proxy_uri, "test", [&](const std::vector<std::string>& parts) {
      done = true;
      for (const std::string& caps : parts) {
        for (const MediaPiece& piece : MissingForStream(caps)) {
          if (std::find(missing.begin(), missing.end(), piece) == missing.end()) {
            missing.push_back(piece);
          }
        }
      }
    });
    // Two looks in their bounds, and then some.
    EXPECT_TRUE(testing::PumpUntil([&] { return done; }, 30)) << uri;
    return Names(missing);
  }
};

TEST_F(StreamLookTest, NamesWhatAStreamNeedsAndGoesNowhereElse) {
  ASSERT_EQ(WriteStream("a.ts", kH264Video, kAacSound), "");
  ASSERT_EQ(
      WriteStream("a.mp4", kH264Video, kAacSound, "mp4mux fragment-duration=500 streamable=true"),
      "");
  const std::string ts = Bytes("a.ts");
  // The fMP4 init segment is the file's ftyp and moov, its first fragment
  // the rest.
  const std::string mp4 = Bytes("a.mp4");
  size_t init = 0;
  while (init + 8 <= mp4.size() && mp4.compare(init + 4, 4, "moof") != 0) {
    init += static_cast<unsigned char>(mp4[init]) << 24 |
            static_cast<unsigned char>(mp4[init + 1]) << 16 |
            static_cast<unsigned char>(mp4[init + 2]) << 8 |
            static_cast<unsigned char>(mp4[init + 3]);
  }
  ASSERT_LT(init, mp4.size());

  StreamServer server("127.0.0.1");
  StreamServer victim("127.0.0.2");  // local, and none of the pages' own
  constexpr const char* kHls = "application/vnd.apple.mpegurl";
  const std::string media =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:7\n"
      "#EXTINF:1.0,\nseg7.ts\n#EXTINF:1.0,\nseg8.ts\n";
  server.Serve("/live.ts", ts, "video/mp2t");
  server.Serve(R"(/hls/seg\d+\.ts)", ts, "video/mp2t");
  server.Serve("/hls/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000\nmedia.m3u8\n",
               kHls);
  server.Serve("/hls/media.m3u8", media, kHls);
  server.Serve("/fmp4/media.m3u8",
               "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"init.mp4\"\n"
               "#EXTINF:1.0,\nseg1.m4s\n",
               kHls);
  server.Serve("/fmp4/init.mp4", mp4.substr(0, init), "video/mp4");
  server.Serve("/fmp4/seg1.m4s", mp4.substr(init), "video/mp4");
  // Where a page could not go: a redirect, and entries on the victim.
  server.Redirect("/redirect.m3u8", server.Address("/hls/master.m3u8"));
  server.Serve(
      "/away/master.m3u8",
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + victim.Address("/hls/media.m3u8") + "\n", kHls);
  server.Serve(
      "/away/media.m3u8",
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + victim.Address("/hls/seg7.ts") + "\n",
      kHls);
  // What has no end: a playlist, a stream of MPEG-TS null packets (nothing
  // in them to find), a DASH manifest.
  server.ServeEndless("/endless.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n",
                      "#EXTINF:1.0,\nhls/seg7.ts\n", kHls);
  server.ServeEndless("/null.ts", "", std::string("\x47\x1f\xff\x10", 4) + std::string(184, '\xff'),
                      "video/mp2t");
  server.ServeEndless(
      "/huge.mpd",
      "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
      "mediaPresentationDuration=\"PT100H\" minBufferTime=\"PT2S\">\n<Period>\n"
      "<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.4d401e\">\n"
      "<Representation id=\"v\" bandwidth=\"300000\"/>\n</AdaptationSet>\n"
      "<AdaptationSet mimeType=\"audio/mp4\">\n"
      "<Representation id=\"a\" bandwidth=\"64000\" codecs=\"mp4a.40.2\"/>\n</AdaptationSet>\n"
      "<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.4d401e\">\n"
      "<SegmentTemplate media=\"$Number$.m4s\"><SegmentTimeline>\n",
      "<S d=\"2\"/>\n", "application/dash+xml");
  server.Start();
  victim.Start();
  PageProxy proxy({server.HostAndPort()});
  ASSERT_EQ(proxy.error(), "");

  struct Case {
    const char* what;
    const char* path;
    std::vector<MediaPiece> named;  // with the H.264 and AAC decoders hidden
    const char* never_asked = "";   // of the stream server
  };
  HiddenElements hidden(kH264AndAacDecoders);
  PeakMemory memory;
  for (const Case& c : {
           Case{"MPEG-TS over HTTP", "/live.ts", {kH264, kAac}},
           Case{"HLS of MPEG-TS segments", "/hls/master.m3u8", {kH264, kAac}},
           Case{"HLS of fMP4 segments", "/fmp4/media.m3u8", {kH264, kAac}},
           Case{"a redirect, not followed", "/redirect.m3u8", {}, "/hls/master.m3u8"},
           Case{"a variant on the victim", "/away/master.m3u8", {}},
           Case{"a segment on the victim", "/away/media.m3u8", {}},
           // Read as far as the bounds let: the first segment is named.
           Case{"an endless playlist", "/endless.m3u8", {kH264, kAac}},
           Case{"an endless body", "/null.ts", {}},
           Case{"a huge DASH manifest", "/huge.mpd", {kH264, kAac}},
       }) {
    server.Forget();
    victim.Forget();
    memory.Reset();
    EXPECT_EQ(Look(server.Address(c.path), proxy.uri()), Names(c.named)) << c.what;
    EXPECT_EQ(victim.Asked(), std::vector<std::string>()) << c.what;
    const std::vector<std::string> asked = server.Asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), c.never_asked), 0) << c.what;
    // What has no end is let go of in the look's bounds (the sockets and the
    // proxy hold a few MB more on the way).
    EXPECT_EQ(server.drained(), 0) << c.what << ": " << server.sent_mb() << " MB sent";
    EXPECT_LE(memory.GrowthMib(), 64) << c.what;
  }
}

TEST_F(StreamLookTest, NamesTheStreamsPartThatNoDecoderTakes) {
  struct Case {
    std::string video, audio;
    std::vector<std::string> hidden;
    std::vector<MediaPiece> missing;
  };
  const std::vector<Case> cases = {
      {kH264Video, "avenc_ac3 ! ac3parse", {"a52dec", "avdec_ac3", "avdec_ac3_fixed"}, {kAc3}},
      {"x265enc speed-preset=ultrafast bitrate=300 ! h265parse", kAacSound, kHevcDecoders, {kHevc}},
      // With every decoder there: nothing, however the demuxer gives the
      // parts out.
      {kH264Video, kAacSound, {}, {}},
      {"x265enc speed-preset=ultrafast bitrate=300 ! h265parse", "avenc_ac3 ! ac3parse", {}, {}},
      {"mpeg2enc format=3 bitrate=600 ! mpegvideoparse", "avenc_mp2 ! mpegaudioparse", {}, {}},
      {"mpeg2enc format=3 bitrate=600 ! mpegvideoparse",
       "avenc_mp2 ! mpegaudioparse",
       {"mpeg2dec", "avdec_mpeg2video", "avdec_mpegvideo"},
       {kMpeg2}},
  };
  StreamServer server("127.0.0.1");
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    const std::string file = std::to_string(paths.size()) + ".ts";
    ASSERT_EQ(WriteStream(file, c.video, c.audio), "") << c.video;
    paths.push_back("/" + file);
    server.Serve(paths.back(), Bytes(file), "video/mp2t");
  }
  server.Start();
  PageProxy proxy({server.HostAndPort()});
  for (size_t i = 0; i < cases.size(); ++i) {
    HiddenElements hidden(cases[i].hidden);
    EXPECT_EQ(Look(server.Address(paths[i]), proxy.uri()), Names(cases[i].missing))
        << cases[i].video << " + " << cases[i].audio;
  }
}

TEST_F(StreamLookTest, LooksAgainWhenTheFirstLookFoundNothing) {
  ASSERT_EQ(
      WriteStream("again.ts", "x265enc speed-preset=ultrafast bitrate=300 ! h265parse", kAacSound),
      "");
  const std::string ts = Bytes("again.ts");
  StreamServer server("127.0.0.1");
  // A live segment gone between its playlist and its fetch, there again.
  std::atomic<int> answered{0};
  server.server().Get("/live/1.ts", [&](const httplib::Request&, httplib::Response& response) {
    if (answered++ == 0) return void(response.status = 404);
    response.set_content(ts, "video/mp2t");
  });
  server.Start();
  PageProxy proxy({server.HostAndPort()});
  HiddenElements hidden(kHevcDecoders);
  EXPECT_EQ(Look(server.Address("/live/1.ts"), proxy.uri()), Names({kHevc}));
  EXPECT_EQ(answered, 2);
}

TEST_F(StreamLookTest, NamesNothingWhereNoStreamIsReached) {
  ASSERT_EQ(WriteStream("a.ts", kH264Video, kAacSound), "");
  StreamServer server("127.0.0.1");
  server.Serve("/live.ts", Bytes("a.ts"), "video/mp2t");
  server.Start();
  PageProxy proxy({server.HostAndPort()});
  HiddenElements hidden(kH264AndAacDecoders);
  // Port 1 of the loopback address: nothing listens there.
  EXPECT_EQ(Look("http://127.0.0.1:1/live/1|c03", proxy.uri()), "");
  EXPECT_EQ(Look("not an address", proxy.uri()), "");
  // Without the pages' proxy, no look at all.
  EXPECT_EQ(Look(server.Address("/live.ts"), ""), "");
  EXPECT_EQ(server.Asked(), std::vector<std::string>());
}

TEST_F(StreamLookTest, DestroyedOnItsWayItTellsNothing) {
  std::atomic<int> sent{0}, let_go{0};  // before the server, whose threads count them
  StreamServer server("127.0.0.1");
  // A stream that trickles, a packet every 10 ms: the look is on its way
  // whenever it is destroyed.
  server.server().Get("/slow.ts", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("video/mp2t", [&](size_t, httplib::DataSink& sink) {
      const std::string packet = std::string("\x47\x1f\xff\x10", 4) + std::string(184, '\xff');
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!sink.write(packet.data(), packet.size())) {
        ++let_go;
        return false;
      }
      ++sent;
      return true;
    });
  });
  server.Start();
  PageProxy proxy({server.HostAndPort()});
  bool told = false;
  auto look = std::make_unique<StreamLook>(server.Address("/slow.ts"), proxy.uri(), "test",
                                           [&](const std::vector<std::string>&) { told = true; });
  ASSERT_TRUE(testing::PumpUntil([&] { return sent > 10; }));
  look.reset();
  // Its request is let go of; what was on its way ends quietly.
  EXPECT_TRUE(testing::PumpUntil([&] { return let_go == 1; }));
  EXPECT_FALSE(told);
}

}  // namespace
}  // namespace velnara::ui

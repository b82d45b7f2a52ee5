// The program's memory while it looks into a hostile channel's stream to
// name its missing decoders: this process runs the program's look and the
// pages' proxy, as the program does, against streams that a generator in a
// process of its own makes as it sends them (an endless playlist, a 300 MB
// playlist, a 2 GB DASH manifest; and, to measure them against, an HLS
// stream that plays). For each: this process's peak resident memory over its
// size before the look, the time to the look's word, the bytes the generator
// sent, and what the look named.
// Usage: stream_look [looks [path]]   (each stream looked into `looks` times,
// 1 unless told; only the stream at `path` if given: /good.m3u8,
// /endless.m3u8, /300mb.m3u8, /2gb.mpd)
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browser/page_proxy.h"
#include "browser/stream_look.h"

namespace {

long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// A body of `total` bytes (0: without end): `head`, `filler` again and
// again, and `tail`, made as it is sent.
struct Body {
  std::string head, filler, tail;
  std::size_t total = 0;

  std::string At(std::size_t offset, std::size_t length) const {
    std::string out;
    out.reserve(length);
    const std::size_t tail_at = total != 0 ? total - tail.size() : SIZE_MAX;
    while (out.size() < length) {
      const std::size_t at = offset + out.size();
      const std::size_t left = length - out.size();
      if (at < head.size()) {
        out.append(head, at, left);
      } else if (at >= tail_at) {
        out.append(tail, at - tail_at, left);
      } else {
        const std::size_t phase = (at - head.size()) % filler.size();
        out.append(filler, phase, std::min({filler.size() - phase, left, tail_at - at}));
      }
    }
    return out;
  }
};

// A second of H.264 and AAC in MPEG-TS, for the stream that plays; "" when
// GStreamer cannot write it.
std::string Segment() {
  char folder[] = "/tmp/velnara-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return "";
  const std::string file = std::string(folder) + "/seg.ts";
  gst_init(nullptr, nullptr);
  const std::string description =
      "mpegtsmux name=mux ! filesink location=" + file +
      " videotestsrc num-buffers=25 ! video/x-raw,width=640,height=360,framerate=25/1 ! "
      "x264enc speed-preset=ultrafast bitrate=300 ! h264parse ! queue ! mux. "
      "audiotestsrc num-buffers=40 ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline == nullptr) return "";
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  unlink(file.c_str());
  rmdir(folder);
  return bytes;
}

// The generator's process: serves the streams on `server`'s socket until it
// is ended; /sent tells the bytes sent since it was last asked.
[[noreturn]] void Generate(httplib::Server& server) {
  const std::string segment = Segment();
  static std::atomic<std::size_t> sent{0};
  const auto serve = [&server](const std::string& path, const Body& body, const char* type) {
    server.Get(path, [body, type](const httplib::Request&, httplib::Response& response) {
      const auto provide = [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::string bytes = body.At(offset, std::min<std::size_t>(length, 256 * 1024));
        sent += bytes.size();
        return sink.write(bytes.data(), bytes.size());
      };
      if (body.total == 0) {
        response.set_chunked_content_provider(
            type, [provide](std::size_t offset, httplib::DataSink& sink) {
              return provide(offset, 256 * 1024, sink);
            });
      } else {
        response.set_content_provider(body.total, type, provide);
      }
    });
  };
  constexpr const char* kHls = "application/vnd.apple.mpegurl";
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  const std::string entry = "#EXTINF:1.0,\nseg.ts\n";
  serve("/endless.m3u8", {playlist, entry, "", 0}, kHls);
  serve("/300mb.m3u8", {playlist, entry, "#EXT-X-ENDLIST\n", 300'000'000}, kHls);
  serve("/2gb.mpd",
        {"<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
         "mediaPresentationDuration=\"PT1000H\" minBufferTime=\"PT2S\">\n<Period>\n"
         "<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.4d401e\">\n"
         "<SegmentTemplate media=\"$Number$.m4s\" initialization=\"init.mp4\"><SegmentTimeline>\n",
         "<S d=\"2\"/>\n",
         "</SegmentTimeline></SegmentTemplate>\n<Representation id=\"v\" bandwidth=\"300000\"/>\n"
         "</AdaptationSet>\n</Period>\n</MPD>\n",
         2'000'000'000},
        "application/dash+xml");
  server.Get("/good.m3u8", [entry, playlist](const httplib::Request&, httplib::Response& r) {
    r.set_content(playlist + entry + entry + "#EXT-X-ENDLIST\n", kHls);
  });
  server.Get("/seg.ts", [segment](const httplib::Request&, httplib::Response& response) {
    sent += segment.size();
    response.set_content(segment, "video/mp2t");
  });
  server.Get("/sent", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::to_string(sent.exchange(0)), "text/plain");
  });
  server.listen_after_bind();
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int looks = argc > 1 ? std::stoi(argv[1]) : 1;
  const std::string only = argc > 2 ? argv[2] : "";
  // The generator is forked before this process has any thread.
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  const pid_t generator = fork();
  if (generator == 0) Generate(server);

  gst_init(nullptr, nullptr);
  velnara::ui::PageProxy proxy({"127.0.0.1:" + std::to_string(port)});
  if (!proxy.error().empty()) {
    std::fprintf(stderr, "no proxy: %s\n", proxy.error().c_str());
    return 1;
  }
  httplib::Client generator_client("127.0.0.1", port);
  const auto sent_mb = [&] {
    const auto answer = generator_client.Get("/sent");
    return answer && answer->status == 200 ? std::stod(answer->body) / 1e6 : -1.0;
  };
  // The generator makes its segment first.
  for (int i = 0; i < 600 && !generator_client.Get("/sent"); ++i) usleep(100'000);

  struct Stream {
    const char* what;
    const char* path;
  };
  int failed = 0;
  long run_peak = 0;
  for (const Stream& stream :
       {Stream{"a stream that plays (HLS, MPEG-TS)", "/good.m3u8"},
        Stream{"an endless playlist", "/endless.m3u8"}, Stream{"a 300 MB playlist", "/300mb.m3u8"},
        Stream{"a 2 GB DASH manifest", "/2gb.mpd"}}) {
    for (int i = 0; i < looks && (only.empty() || only == stream.path); ++i) {
      sent_mb();
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak back to the size now
      const long before = StatusKib("VmRSS:");
      const auto start = std::chrono::steady_clock::now();
      bool done = false;
      std::string parts;
      velnara::ui::StreamLook look(
          "http://127.0.0.1:" + std::to_string(port) + stream.path, proxy.uri(), "bench",
          [&](const std::vector<std::string>& found) {
            done = true;
            for (const std::string& part : found) {
              parts += (parts.empty() ? "" : "; ") + part.substr(0, part.find(','));
            }
          });
      while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        g_main_context_iteration(nullptr, TRUE);
      }
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      const long peak = StatusKib("VmHWM:");
      run_peak = std::max(run_peak, peak);
      failed += done ? 0 : 1;
      std::printf(
          "%s: peak %+.1f MB over %.1f MB, %.0f ms to the word, generator sent %.1f MB%s; %s\n",
          stream.what, (peak - before) / 1024.0, before / 1024.0, ms, sent_mb(),
          done ? "" : " (no word in 60 s)", parts.empty() ? "nothing named" : parts.c_str());
    }
  }
  std::printf("this process's peak over the run: %.1f MB\n", run_peak / 1024.0);
  kill(generator, SIGTERM);
  waitpid(generator, nullptr, 0);
  return failed == 0 ? 0 : 1;
}

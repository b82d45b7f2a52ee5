// The local stand-ins for the outside hosts, on loopback only: the player
// page host (player page, special page, product site) and the streaming
// server (a live WebM test pattern per channel). Optionally records every
// request line it receives, for the tests. SIGUSR1 makes the streaming
// server stop for a while (--outage-ms) and come back, as a failing stream
// host does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string bind = "127.0.0.1";
  int player_port = 8021;
  int stream_port = 5021;  // 0: no streaming server
  std::string pages = "pages";
  std::string log;
  std::string challenge;         // a realm: the player page answers 401 asking for it
  int page_delay_ms = 0;         // a slow player host: the player page waits this long
  bool timestamps = false;       // each log line starts with the CLOCK_MONOTONIC time
  std::string size = "640x360";  // the streams' picture, WxH[@FPS]
  std::string players = VELNARA_DEMO_PLAYERS_DIR;  // the web player libraries
  int outage_ms = 10000;  // how long the streaming server stays away after SIGUSR1
};

// A streaming server that stops: from SIGUSR1 on, for a while, it refuses
// connections (it stops listening) and cuts the streams it is sending, then
// listens again. A signal, so that nothing a page sends can cause it.
std::atomic<bool> outage_asked{false};
std::atomic<bool> stream_host_out{false};

void AskOutage(int) { outage_asked = true; }

std::mutex log_mutex;
std::ofstream request_log;
bool log_timestamps = false;

void Stamp() {
  if (!log_timestamps) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06ld ", static_cast<long long>(ts.tv_sec),
                ts.tv_nsec / 1000);
  request_log << text;
}

void Record(const char* host, const httplib::Request& req) {
  if (!request_log.is_open()) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  Stamp();
  request_log << host << ' ' << req.method << ' ' << req.target;
  // Credentials are never logged, only that some came.
  if (req.has_header("Authorization")) request_log << " [with credentials]";
  request_log << '\n' << std::flush;
}

std::string ReadPage(const Options& options, const std::string& name) {
  std::ifstream in(options.pages + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A numeric loopback address: 127.0.0.0/8 or ::1. Names are refused, so that
// no resolver decides where the hosts listen.
bool IsLoopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A moment of a stream's life, with --timestamps, for the zapping
// benchmark: ENCODER when its encoder starts (its pictures' clock counts from
// about then: how far behind live a player shows is measured from it),
// FIRST-BYTES when its first bytes go out.
void RecordStream(const char* what, const std::string& number) {
  if (!request_log.is_open() || !log_timestamps) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  Stamp();
  request_log << "stream " << what << ' ' << number << '\n' << std::flush;
}

// What a channel number streams, as the demo player page plays it:
// 100-199 live HLS (hls.js), 200-299 continuous MPEG-TS (mpegts.js),
// 300-399 live HLS (a plain <video>), 400-549 continuous MPEG-TS with
// broadcast codecs (a plain <video>), 550-599 live HLS of HEVC + AAC (a
// plain <video>), any other WebM (a plain <video>).
// 600-749 are fragmented MP4, apart (FragmentedChannels).
enum class Kind { kWebm, kHls, kTs };

Kind KindOf(long number) {
  if ((number >= 100 && number < 200) || (number >= 300 && number < 400)) return Kind::kHls;
  if (number >= 200 && number < 300) return Kind::kTs;
  if (number >= 400 && number < 550) return Kind::kTs;   // broadcast codecs, see TsCodecsOf
  if (number >= 550 && number < 600) return Kind::kHls;  // HEVC + AAC
  return Kind::kWebm;
}

// Each channel's sound: a tone of its own (channels 1, 101, 201 and 301
// differ too), so that a test can tell which channel is heard.
std::string ToneOf(long number) {
  const long n = number < 0 ? -number : number;
  return std::to_string(300 + (n / 100 * 3 + n % 10) % 10 * 60);
}

// The picture of every stream: a test pattern with the channel number and,
// in its top left corner, the stream's running time (it changes with every
// picture, so that pictures can be counted on the screen); and its sound.
// `size` is WxH, or WxH@RATE for RATE pictures a second instead of 25.
std::vector<std::string> Sources(const std::string& number, const std::string& size) {
  const auto x = size.find('x');
  const auto at = size.find('@');
  const std::string rate = at == std::string::npos ? "25" : size.substr(at + 1);
  return {"videotestsrc",
          "is-live=true",
          "pattern=smpte",
          "!",
          "video/x-raw,width=" + size.substr(0, x) + ",height=" + size.substr(x + 1, at - x - 1) +
              ",framerate=" + rate + "/1",
          "!",
          "textoverlay",
          "text=Channel " + number,
          "font-desc=Sans 40",
          "valignment=center",
          "halignment=center",
          "!",
          "timeoverlay",
          "font-desc=Sans 16",
          "valignment=top",
          "halignment=left"};
}

std::vector<std::string> Tone(long number) {
  return {"audiotestsrc",
          "is-live=true",
          "wave=sine",
          "freq=" + ToneOf(number),
          "volume=0.3",
          "!",
          "audioconvert",
          "!",
          "audioresample",
          "!",
          "audio/x-raw,rate=48000,channels=2"};
}

// H.264 Baseline and AAC-LC, as TV services send them.
const std::vector<std::string> kH264 = {"!",
                                        "videoconvert",
                                        "!",
                                        "x264enc",
                                        "tune=zerolatency",
                                        "speed-preset=ultrafast",
                                        "key-int-max=25",
                                        "!",
                                        "video/x-h264,profile=baseline",
                                        "!",
                                        "h264parse",
                                        "!",
                                        "queue"};
const std::vector<std::string> kAac = {"!", "avenc_aac", "!", "aacparse", "!", "queue"};

// MPEG-TS with the codecs broadcasters send beside H.264 + AAC, for a plain
// <video>: 400-449 H.264 + AC-3, 450-499 HEVC + AAC, 500-549 MPEG-2 video +
// MPEG audio layer 2 (DVB's own).
enum class TsCodecs { kH264Aac, kH264Ac3, kHevcAac, kMpeg2Mp2 };

TsCodecs TsCodecsOf(long number) {
  if (number >= 400 && number < 450) return TsCodecs::kH264Ac3;
  if (number >= 450 && number < 500) return TsCodecs::kHevcAac;
  if (number >= 500 && number < 550) return TsCodecs::kMpeg2Mp2;
  return TsCodecs::kH264Aac;
}

const std::vector<std::string> kAc3 = {"!",        "avenc_ac3", "bitrate=96000", "!",
                                       "ac3parse", "!",         "queue"};
const std::vector<std::string> kHevc = {"!",
                                        "videoconvert",
                                        "!",
                                        "video/x-raw,format=I420",
                                        "!",
                                        "x265enc",
                                        "speed-preset=ultrafast",
                                        "tune=zerolatency",
                                        "bitrate=400",
                                        "key-int-max=25",
                                        "!",
                                        "h265parse",
                                        "!",
                                        "queue"};
// avenc_mpeg2video refuses every frame rate with Debian 12's libav: the
// mjpegtools encoder instead, as a generic MPEG-2 stream without B-frames.
const std::vector<std::string> kMpeg2 = {
    "!", "videoconvert",   "!", "mpeg2enc", "format=3", "bitrate=600", "b-per-refframe=0",
    "!", "mpegvideoparse", "!", "queue"};
const std::vector<std::string> kMp2 = {"!", "avenc_mp2", "!", "mpegaudioparse", "!", "queue"};

std::vector<std::string> Pipeline(Kind kind, long number, const std::string& size,
                                  const std::string& hls_dir) {
  const std::string n = std::to_string(number);
  std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
  auto add = [&argv](const std::vector<std::string>& part) {
    argv.insert(argv.end(), part.begin(), part.end());
  };
  // The picture as H.264 into `video`, the sound as AAC into `audio`.
  auto h264_and_aac = [&](const std::string& video, const std::string& audio) {
    add(Sources(n, size));
    add(kH264);
    add({"!", video});
    add(Tone(number));
    add(kAac);
    add({"!", audio});
  };
  switch (kind) {
    case Kind::kWebm:
      add({"webmmux", "name=mux", "streamable=true", "!", "fdsink", "fd=1"});
      add(Sources(n, size));
      add({"!", "vp8enc", "deadline=1", "cpu-used=8", "!", "queue", "!", "mux."});
      add(Tone(number));
      add({"!", "opusenc", "!", "queue", "!", "mux."});
      break;
    case Kind::kTs: {
      add({"mpegtsmux", "name=mux", "alignment=7", "!", "fdsink", "fd=1"});
      const TsCodecs codecs = TsCodecsOf(number);
      if (codecs == TsCodecs::kH264Aac) {
        h264_and_aac("mux.", "mux.");
        break;
      }
      add(Sources(n, size));
      add(codecs == TsCodecs::kHevcAac ? kHevc : codecs == TsCodecs::kMpeg2Mp2 ? kMpeg2 : kH264);
      add({"!", "mux."});
      add(Tone(number));
      add(codecs == TsCodecs::kHevcAac ? kAac : codecs == TsCodecs::kMpeg2Mp2 ? kMp2 : kAc3);
      add({"!", "mux."});
      break;
    }
    case Kind::kHls:
      // Segments of one second: a live edge close to mpegts.js's.
      add({"hlssink2", "name=hls", "location=" + hls_dir + "/seg%05d.ts",
           "playlist-location=" + hls_dir + "/live.m3u8", "target-duration=1", "playlist-length=6",
           "max-files=12"});
      if (number >= 550 && number < 600) {
        add(Sources(n, size));
        add(kHevc);
        add({"!", "hls.video"});
        add(Tone(number));
        add(kAac);
        add({"!", "hls.audio"});
        break;
      }
      h264_and_aac("hls.video", "hls.audio");
      break;
  }
  return argv;
}

// Starts an encoder that writes to `out` (or -1: nothing) and gets nothing
// else of the server's: no client sockets, no request log.
pid_t StartEncoder(const std::vector<std::string>& argv, int out) {
  const pid_t child = fork();
  if (child == 0) {
    if (out >= 0) dup2(out, 1);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      if (out < 0) dup2(null, 1);
    }
    close_range(3, ~0U, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The number has been checked to be digits (and a sign): no shell is involved anyway.
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

// A live stream written to the response as it comes: WebM or MPEG-TS.
void ServeContinuous(Kind kind, long number, const std::string& size, httplib::Response& res) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    res.status = 500;
    return;
  }
  const pid_t child = StartEncoder(Pipeline(kind, number, size, ""), out[1]);
  RecordStream("ENCODER", std::to_string(number));
  close(out[1]);
  if (child < 0) {
    close(out[0]);
    res.status = 500;
    return;
  }
  const int fd = out[0];
  auto first = std::make_shared<bool>(true);
  const std::string name = std::to_string(number);
  res.set_chunked_content_provider(
      kind == Kind::kTs ? "video/mp2t" : "video/webm",
      [fd, first, name](size_t, httplib::DataSink& sink) {
        if (stream_host_out) return false;
        char buffer[16384];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
          sink.done();
          return true;
        }
        const bool ok = sink.write(buffer, static_cast<size_t>(n));
        if (*first) {
          *first = false;
          RecordStream("FIRST-BYTES", name);
        }
        return ok;
      },
      [fd, child](bool) {
        close(fd);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
      });
}

// Live HLS: one encoder a channel, writing its segments into a folder of
// its own from the first request of its playlist on, and stopped once no
// one has asked for the channel for a while.
class HlsChannels {
 public:
  explicit HlsChannels(std::string size) : size_(std::move(size)) {
    reaper_ = std::thread([this] { Reap(); });
  }
  ~HlsChannels() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    reaper_.join();
    for (auto& [number, channel] : channels_) Stop(channel);
  }

  // The playlist, with each segment addressed by its full path; "" when the
  // encoder has written none within a few seconds.
  std::string Playlist(long number) {
    const std::string dir = Start(number);
    if (dir.empty()) return "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = ReadFile(dir + "/live.m3u8");
      if (text.find(".ts") != std::string::npos) {
        std::istringstream lines(text);
        std::string line;
        std::string out;
        while (std::getline(lines, line)) {
          if (!line.empty() && line[0] != '#') line = "/hls/" + std::to_string(number) + "/" + line;
          out += line + "\n";
        }
        return out;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  // A segment's bytes, or "" when there is no such segment.
  std::string Segment(long number, const std::string& name) {
    std::string dir;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = channels_.find(number);
      if (it == channels_.end()) return "";
      it->second.last_asked = std::chrono::steady_clock::now();
      dir = it->second.dir;
    }
    return ReadFile(dir + "/" + name);
  }

 private:
  struct Channel {
    pid_t encoder = -1;
    std::string dir;
    std::chrono::steady_clock::time_point last_asked;
  };

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string Start(long number) {
    std::lock_guard<std::mutex> lock(mutex_);
    Channel& channel = channels_[number];
    channel.last_asked = std::chrono::steady_clock::now();
    if (channel.encoder > 0) return channel.dir;
    char pattern[] = "/tmp/velnara-hls-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "";
    channel.dir = pattern;
    channel.encoder = StartEncoder(Pipeline(Kind::kHls, number, size_, channel.dir), -1);
    RecordStream("ENCODER", std::to_string(number));
    return channel.encoder > 0 ? channel.dir : "";
  }

  static void Stop(Channel& channel) {
    if (channel.encoder > 0) {
      kill(channel.encoder, SIGTERM);
      waitpid(channel.encoder, nullptr, 0);
    }
    std::error_code ignored;
    if (!channel.dir.empty()) std::filesystem::remove_all(channel.dir, ignored);
    channel = Channel{};
  }

  void Reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, std::chrono::seconds(2));
      const auto now = std::chrono::steady_clock::now();
      for (auto& [number, channel] : channels_) {
        if (channel.encoder > 0 && now - channel.last_asked > std::chrono::seconds(20))
          Stop(channel);
      }
    }
  }

  std::string size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<long, Channel> channels_;
  std::thread reaper_;
};

// Live fragmented MP4 (CMAF), channels 600-749 (625-649 with decode times
// from ten hours on, as a long-running service's): one encoder a channel
// writes one fragmented MP4 stream a rendition or track into a pipe of its
// own; the hosts cut each into its initialisation segment and segments that
// start with a key picture, and describe them as HLS (one muxed rendition, or
// a ladder of three) or as live DASH (a video and a sound track).
enum class FragmentedKind { kHls, kLadder, kDash };

FragmentedKind FragmentedKindOf(long number) {
  if (number >= 600 && number < 650) return FragmentedKind::kHls;
  if (number >= 650 && number < 700) return FragmentedKind::kLadder;
  return FragmentedKind::kDash;
}

bool IsFragmented(long number) { return number >= 600 && number < 750; }

uint32_t Be32(const std::string& data, size_t at) {
  if (at + 4 > data.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t Be64(const std::string& data, size_t at) {
  return (uint64_t{Be32(data, at)} << 32) | Be32(data, at + 4);
}

// Calls f(type, body_begin, body_end) for each box in data[begin, end).
template <class F>
void ForEachBox(const std::string& data, size_t begin, size_t end, F f) {
  while (begin + 8 <= end) {
    uint64_t size = Be32(data, begin);
    const std::string type = data.substr(begin + 4, 4);
    size_t header = 8;
    if (size == 1) {
      if (begin + 16 > end) return;
      size = Be64(data, begin + 8);
      header = 16;
    } else if (size == 0) {
      size = end - begin;
    }
    if (size < header || size > end - begin) return;
    f(type, begin + header, begin + size);
    begin += size;
  }
}

// One rendition's or track's stream as the hosts have cut it.
struct FragmentedOutput {
  struct Segment {
    long sequence = 0;
    uint64_t start = 0;     // in the lead track's time scale
    uint64_t duration = 0;  // known once the next segment starts
    std::string bytes;
  };
  std::string init;   // ftyp and moov
  std::string codec;  // "avc1.PPCCLL" of the video, "" for sound only
  bool video = false;
  uint32_t lead_track = 0;  // the track whose key pictures start segments
  uint32_t timescale = 0;
  std::map<uint32_t, uint32_t> timescales;  // of every track
  int width = 0, height = 0, bitrate = 0;   // the video's, in kbit/s
  std::deque<Segment> done;
  Segment open;
  bool has_open = false;
  long next_sequence = 0;
};

// The moov's tracks: which one leads (the video, else the first) and its
// time scale; the video's codec from its avcC.
void ReadMovie(const std::string& moov, FragmentedOutput& out) {
  ForEachBox(moov, 0, moov.size(), [&](const std::string& type, size_t b, size_t e) {
    if (type != "trak") return;
    uint32_t track = 0, timescale = 0;
    std::string handler;
    ForEachBox(moov, b, e, [&](const std::string& t, size_t b2, size_t e2) {
      if (t == "tkhd") track = Be32(moov, b2 + (moov[b2] == 1 ? 20 : 12));
      if (t != "mdia") return;
      ForEachBox(moov, b2, e2, [&](const std::string& t3, size_t b3, size_t) {
        if (t3 == "mdhd") timescale = Be32(moov, b3 + (moov[b3] == 1 ? 20 : 12));
        if (t3 == "hdlr") handler = moov.substr(b3 + 8, 4);
      });
    });
    out.timescales[track] = timescale;
    if (out.lead_track == 0 || (handler == "vide" && !out.video)) {
      out.lead_track = track;
      out.timescale = timescale;
      out.video = handler == "vide";
    }
  });
  const size_t avcc = moov.find("avcC");
  if (avcc != std::string::npos && avcc + 8 <= moov.size()) {
    char codec[16];
    std::snprintf(
        codec, sizeof codec, "avc1.%02x%02x%02x", static_cast<unsigned char>(moov[avcc + 5]),
        static_cast<unsigned char>(moov[avcc + 6]), static_cast<unsigned char>(moov[avcc + 7]));
    out.codec = codec;
  }
}

// Whether the moof holds the lead track and begins it with a key picture;
// if so, its decode time.
bool StartsSegment(const std::string& moof, uint32_t lead, uint64_t& start) {
  bool found = false;
  ForEachBox(moof, 0, moof.size(), [&](const std::string& type, size_t b, size_t e) {
    if (type != "traf") return;
    uint32_t track = 0, flags = 0;
    bool has_flags = false, sync_known = false;
    uint64_t time = 0;
    ForEachBox(moof, b, e, [&](const std::string& t, size_t b2, size_t) {
      const uint32_t box_flags = Be32(moof, b2) & 0xffffff;
      if (t == "tfhd") {
        track = Be32(moof, b2 + 4);
        size_t at = b2 + 8;
        if (box_flags & 0x1) at += 8;
        if (box_flags & 0x2) at += 4;
        if (box_flags & 0x8) at += 4;
        if (box_flags & 0x10) at += 4;
        if ((box_flags & 0x20) && !sync_known) {
          flags = Be32(moof, at);
          has_flags = true;
        }
      } else if (t == "tfdt") {
        time = moof[b2] == 1 ? Be64(moof, b2 + 4) : Be32(moof, b2 + 4);
      } else if (t == "trun") {
        size_t at = b2 + 8;
        if (box_flags & 0x1) at += 4;
        if (box_flags & 0x4) {
          flags = Be32(moof, at);
          has_flags = sync_known = true;
        } else if (box_flags & 0x400) {
          at += 4;  // the first sample's flags, after its duration and size
          if (box_flags & 0x100) at += 4;
          if (box_flags & 0x200) at += 4;
          flags = Be32(moof, at - 4);
          has_flags = sync_known = true;
        }
      }
    });
    if (track != lead) return;
    // A sample that is not a sync sample has its 0x10000 flag set.
    found = !has_flags || (flags & 0x10000) == 0;
    start = time;
  });
  return found;
}

// Moves each track's decode times in a moof (a whole box) on by `seconds`,
// in place (in 32 bits, as the muxer writes them: ten hours leave room).
void ShiftDecodeTimes(std::string& moof, const std::map<uint32_t, uint32_t>& timescales,
                      uint64_t seconds) {
  ForEachBox(moof, 8, moof.size(), [&](const std::string& type, size_t b, size_t e) {
    if (type != "traf") return;
    uint32_t track = 0;
    ForEachBox(moof, b, e, [&](const std::string& t, size_t b2, size_t) {
      if (t == "tfhd") track = Be32(moof, b2 + 4);
      if (t != "tfdt") return;
      const auto scale = timescales.find(track);
      if (scale == timescales.end()) return;
      const uint64_t shift = seconds * scale->second;
      const bool wide = moof[b2] == 1;
      const uint64_t time = (wide ? Be64(moof, b2 + 4) : Be32(moof, b2 + 4)) + shift;
      const int bytes = wide ? 8 : 4;
      for (int i = 0; i < bytes; ++i)
        moof[b2 + 4 + i] = static_cast<char>(time >> (8 * (bytes - 1 - i)));
    });
  });
}

class FragmentedChannels {
 public:
  explicit FragmentedChannels(std::string size) : size_(std::move(size)) {
    reaper_ = std::thread([this] { Reap(); });
  }
  ~FragmentedChannels() {
    std::vector<std::unique_ptr<Channel>> all;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (auto& [number, channel] : channels_) all.push_back(std::move(channel));
      channels_.clear();
    }
    wake_.notify_all();
    reaper_.join();
    for (auto& channel : all) Stop(*channel);
  }

  // What a player asks for first: a media playlist (kHls), a multivariant
  // playlist (kLadder) or an MPD (kDash); "" when the encoder has not made
  // enough within a few seconds. `type` is its media type.
  std::string Manifest(long number, std::string& type) {
    std::unique_lock<std::mutex> lock(mutex_);
    Channel* channel = Start(number);
    if (channel == nullptr) return "";
    const bool ready = ready_.wait_for(lock, std::chrono::seconds(15), [channel] {
      for (const FragmentedOutput& out : channel->outputs)
        if (out.init.empty() || out.done.size() < 3) return false;
      return true;
    });
    if (!ready) return "";
    const std::string base = "/frag/" + std::to_string(number) + "/";
    switch (channel->kind) {
      case FragmentedKind::kHls:
        type = "application/vnd.apple.mpegurl";
        return MediaPlaylist(channel->outputs[0], base + "0/");
      case FragmentedKind::kLadder: {
        type = "application/vnd.apple.mpegurl";
        std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n";
        for (size_t i = 0; i < channel->outputs.size(); ++i) {
          const FragmentedOutput& out = channel->outputs[i];
          text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(out.bitrate * 1000 + 96000) +
                  ",RESOLUTION=" + std::to_string(out.width) + "x" + std::to_string(out.height) +
                  ",CODECS=\"" + out.codec + ",mp4a.40.2\",FRAME-RATE=25\n" + base +
                  std::to_string(i) + ".m3u8\n";
        }
        return text;
      }
      case FragmentedKind::kDash: type = "application/dash+xml"; return Mpd(*channel, base);
    }
    return "";
  }

  // A rendition's own media playlist, for a ladder.
  std::string RenditionPlaylist(long number, size_t output) {
    std::lock_guard<std::mutex> lock(mutex_);
    Channel* channel = Find(number);
    if (channel == nullptr || output >= channel->outputs.size()) return "";
    return MediaPlaylist(channel->outputs[output],
                         "/frag/" + std::to_string(number) + "/" + std::to_string(output) + "/");
  }

  // "init", "s<sequence>" (HLS) or "t<start>" (DASH): its bytes, or "";
  // `sound` tells a track of sound alone.
  std::string Segment(long number, size_t output, const std::string& name, bool& sound) {
    std::lock_guard<std::mutex> lock(mutex_);
    Channel* channel = Find(number);
    if (channel == nullptr || output >= channel->outputs.size()) return "";
    const FragmentedOutput& out = channel->outputs[output];
    sound = !out.video;
    if (name == "init") return out.init;
    const bool by_time = name[0] == 't';
    const uint64_t key = std::stoull(name.substr(1));
    for (const auto& segment : out.done) {
      if (by_time ? segment.start == key : static_cast<uint64_t>(segment.sequence) == key)
        return segment.bytes;
    }
    return "";
  }

 private:
  struct Channel {
    FragmentedKind kind = FragmentedKind::kHls;
    pid_t encoder = -1;
    std::vector<FragmentedOutput> outputs;
    std::vector<std::thread> readers;
    std::chrono::steady_clock::time_point last_asked;
    std::chrono::system_clock::time_point first_segment;  // when the first segment ended
    bool started = false;
    uint64_t decode_time_start = 0;  // in seconds: where the decode times start
  };

  static std::string MediaPlaylist(const FragmentedOutput& out, const std::string& base) {
    uint64_t longest = 1;
    for (const auto& segment : out.done)
      longest = std::max(longest, (segment.duration + out.timescale - 1) / out.timescale);
    std::string text =
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:" + std::to_string(longest) +
        "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(out.done.front().sequence) +
        "\n#EXT-X-MAP:URI=\"" + base + "init.mp4\"\n";
    for (const auto& segment : out.done) {
      char line[64];
      std::snprintf(line, sizeof line, "#EXTINF:%.3f,\n",
                    static_cast<double>(segment.duration) / out.timescale);
      text += line + base + "s" + std::to_string(segment.sequence) + ".m4s\n";
    }
    return text;
  }

  static std::string IsoTime(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
  }

  // A live MPD whose timeline lists the segments there are; media time 0 is
  // put a little before the first segment ended, so that none is announced
  // before it can be fetched.
  static std::string Mpd(const Channel& channel, const std::string& base) {
    const FragmentedOutput& lead = channel.outputs[0];
    const auto first = lead.done.front();
    const auto start = channel.first_segment -
                       std::chrono::milliseconds((first.start + first.duration) * 1000 /
                                                 std::max<uint32_t>(lead.timescale, 1)) -
                       std::chrono::seconds(1);
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
        "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" type=\"dynamic\" "
        "availabilityStartTime=\"" +
        IsoTime(start) + "\" publishTime=\"" + IsoTime(std::chrono::system_clock::now()) +
        "\" minimumUpdatePeriod=\"PT1S\" minBufferTime=\"PT2S\" timeShiftBufferDepth=\"PT10S\" "
        "suggestedPresentationDelay=\"PT3S\">\n<Period id=\"0\" start=\"PT0S\">\n";
    for (size_t i = 0; i < channel.outputs.size(); ++i) {
      const FragmentedOutput& out = channel.outputs[i];
      const std::string id = std::to_string(i);
      text += out.video ? "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\" "
                          "segmentAlignment=\"true\" startWithSAP=\"1\">\n"
                        : "<AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\" "
                          "segmentAlignment=\"true\" startWithSAP=\"1\">\n";
      text += "<SegmentTemplate timescale=\"" + std::to_string(out.timescale) +
              "\" initialization=\"" + base + id + "/init.mp4\" media=\"" + base + id +
              "/t$Time$.m4s\">\n<SegmentTimeline>\n";
      for (const auto& segment : out.done)
        text += "<S t=\"" + std::to_string(segment.start) + "\" d=\"" +
                std::to_string(segment.duration) + "\"/>\n";
      text += "</SegmentTimeline>\n</SegmentTemplate>\n";
      text += out.video ? "<Representation id=\"" + id + "\" codecs=\"" + out.codec +
                              "\" width=\"" + std::to_string(out.width) + "\" height=\"" +
                              std::to_string(out.height) + "\" frameRate=\"25\" bandwidth=\"" +
                              std::to_string(out.bitrate * 1000) + "\"/>\n"
                        : "<Representation id=\"" + id +
                              "\" codecs=\"mp4a.40.2\" audioSamplingRate=\"48000\" "
                              "bandwidth=\"128000\"/>\n";
      text += "</AdaptationSet>\n";
    }
    text += "</Period>\n<UTCTiming schemeIdUri=\"urn:mpeg:dash:utc:direct:2014\" value=\"" +
            IsoTime(std::chrono::system_clock::now()) + "\"/>\n</MPD>\n";
    return text;
  }

  Channel* Find(long number) {
    auto it = channels_.find(number);
    if (it == channels_.end() || !it->second) return nullptr;
    it->second->last_asked = std::chrono::steady_clock::now();
    return it->second.get();
  }

  // The encoder's arguments: each output i into fd 1 (i = 0) or 2 + i.
  std::vector<std::string> Encoder(long number, Channel& channel) const {
    const std::string n = std::to_string(number);
    const auto x = size_.find('x');
    const int width = std::stoi(size_.substr(0, x)), height = std::stoi(size_.substr(x + 1));
    std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
    auto add = [&argv](const std::vector<std::string>& part) {
      argv.insert(argv.end(), part.begin(), part.end());
    };
    // The renditions' pictures: the whole size, and for a ladder a half and a
    // quarter of it too, at lower rates.
    std::vector<int> scales = {1};
    if (channel.kind == FragmentedKind::kLadder) scales = {4, 2, 1};
    const bool sound_apart = channel.kind == FragmentedKind::kDash;
    const size_t count = scales.size() + (sound_apart ? 1 : 0);
    channel.outputs.resize(count);
    for (size_t i = 0; i < count; ++i) {
      add({"mp4mux", "name=m" + std::to_string(i), "fragment-duration=1000", "streamable=true", "!",
           "fdsink", "fd=" + std::to_string(i == 0 ? 1 : 2 + i)});
    }
    add(Sources(n, size_));
    add({"!", "tee", "name=vt"});
    for (size_t i = 0; i < scales.size(); ++i) {
      FragmentedOutput& out = channel.outputs[i];
      out.width = width / scales[i] / 2 * 2;
      out.height = height / scales[i] / 2 * 2;
      out.bitrate = 800 / scales[i];
      add({"vt.",
           "!",
           "queue",
           "!",
           "videoscale",
           "!",
           "video/x-raw,width=" + std::to_string(out.width) +
               ",height=" + std::to_string(out.height),
           "!",
           "videoconvert",
           "!",
           "x264enc",
           "tune=zerolatency",
           "speed-preset=ultrafast",
           "key-int-max=25",
           "bitrate=" + std::to_string(out.bitrate),
           "!",
           "video/x-h264,profile=baseline",
           "!",
           "h264parse",
           "!",
           "queue",
           "!",
           "m" + std::to_string(i) + "."});
    }
    add(Tone(number));
    add(kAac);
    add({"!", "tee", "name=at"});
    const size_t first_sound = sound_apart ? scales.size() : 0;
    for (size_t i = first_sound; i < count; ++i)
      add({"at.", "!", "queue", "!", "m" + std::to_string(i) + "."});
    return argv;
  }

  // Called with mutex_ held.
  Channel* Start(long number) {
    auto& slot = channels_[number];
    if (slot && slot->started) {
      slot->last_asked = std::chrono::steady_clock::now();
      return slot.get();
    }
    slot = std::make_unique<Channel>();
    Channel& channel = *slot;
    channel.kind = FragmentedKindOf(number);
    // 625-649: decode times as of a stream that has run for ten hours, as a
    // service's has, rather than from 0 as an encoder's first.
    if ((number >= 625 && number < 650) || (number >= 675 && number < 700))
      channel.decode_time_start = 10 * 3600;
    channel.last_asked = std::chrono::steady_clock::now();
    const std::vector<std::string> argv = Encoder(number, channel);
    std::vector<int> reads, writes;
    for (size_t i = 0; i < channel.outputs.size(); ++i) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) break;
      reads.push_back(fds[0]);
      writes.push_back(fds[1]);
    }
    if (writes.size() == channel.outputs.size()) channel.encoder = StartWriting(argv, writes);
    for (int fd : writes) close(fd);
    if (channel.encoder <= 0) {
      for (int fd : reads) close(fd);
      channels_.erase(number);
      return nullptr;
    }
    RecordStream("ENCODER", std::to_string(number));
    channel.started = true;
    for (size_t i = 0; i < reads.size(); ++i) {
      channel.readers.emplace_back(
          [this, &channel, i, fd = reads[i]] { Read(channel, channel.outputs[i], fd); });
    }
    return &channel;
  }

  static pid_t StartWriting(const std::vector<std::string>& argv, const std::vector<int>& outs) {
    const pid_t child = fork();
    if (child == 0) {
      // Out of the way of the targets first, then onto them.
      std::vector<int> high;
      for (int fd : outs) high.push_back(fcntl(fd, F_DUPFD, 100));
      for (size_t i = 0; i < high.size(); ++i) dup2(high[i], i == 0 ? 1 : static_cast<int>(2 + i));
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) dup2(null, 0);
      close_range(static_cast<unsigned>(2 + std::max<size_t>(high.size(), 1)), ~0U, 0);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return child;
  }

  static bool ReadAll(int fd, char* into, size_t size) {
    while (size > 0) {
      const ssize_t n = read(fd, into, size);
      if (n <= 0) return false;
      into += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Cuts one output's stream into boxes, and the boxes into segments.
  void Read(Channel& channel, FragmentedOutput& out, int fd) {
    std::string init;
    for (;;) {
      char header[16];
      if (!ReadAll(fd, header, 8)) break;
      uint64_t size = Be32(std::string(header, 8), 0);
      std::string box(header, 8);
      if (size == 1) {
        if (!ReadAll(fd, header + 8, 8)) break;
        box.assign(header, 16);
        size = Be64(box, 8);
      }
      if (size < box.size() || size > (64u << 20)) break;
      const size_t have = box.size();
      box.resize(size);
      if (!ReadAll(fd, box.data() + have, size - have)) break;
      const std::string type = box.substr(4, 4);
      std::lock_guard<std::mutex> lock(mutex_);
      if (type == "ftyp") {
        init = box;
      } else if (type == "moov") {
        init += box;
        ReadMovie(box.substr(8), out);
        out.init = init;
      } else if (type == "moof") {
        if (channel.decode_time_start > 0)
          ShiftDecodeTimes(box, out.timescales, channel.decode_time_start);
        uint64_t start = 0;
        if (StartsSegment(box.substr(8), out.lead_track, start)) {
          if (out.has_open) {
            out.open.duration = start - out.open.start;
            out.done.push_back(std::move(out.open));
            if (out.done.size() > 12) out.done.pop_front();
            if (channel.first_segment.time_since_epoch().count() == 0)
              channel.first_segment = std::chrono::system_clock::now();
            ready_.notify_all();
          }
          out.open = FragmentedOutput::Segment{out.next_sequence++, start, 0, box};
          out.has_open = true;
        } else if (out.has_open) {
          out.open.bytes += box;
        }
      } else if (out.has_open) {
        out.open.bytes += box;
      }
    }
    close(fd);
  }

  static void Stop(Channel& channel) {
    if (channel.encoder > 0) {
      kill(channel.encoder, SIGTERM);
      waitpid(channel.encoder, nullptr, 0);
    }
    for (std::thread& reader : channel.readers) reader.join();
  }

  void Reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, std::chrono::seconds(2));
      const auto now = std::chrono::steady_clock::now();
      std::vector<std::unique_ptr<Channel>> idle;
      for (auto it = channels_.begin(); it != channels_.end();) {
        if (it->second && now - it->second->last_asked > std::chrono::seconds(20)) {
          idle.push_back(std::move(it->second));
          it = channels_.erase(it);
        } else {
          ++it;
        }
      }
      // The readers take the lock for each box: stopped without it.
      lock.unlock();
      for (auto& channel : idle) Stop(*channel);
      lock.lock();
    }
  }

  std::string size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ready_;
  bool stopping_ = false;
  std::map<long, std::unique_ptr<Channel>> channels_;
  std::thread reaper_;
};

int Usage() {
  std::cerr << "usage: velnara-demo-hosts [--bind ADDR] [--player-port N] [--stream-port N]"
               " [--pages DIR] [--log FILE] [--challenge REALM]\n"
               "       [--timestamps on] [--size WxH[@FPS]] [--players DIR] [--page-delay MS]\n"
               "       [--outage-ms MS]\n"
               "  --stream-port 0 starts no streaming server\n";
  return 2;
}

httplib::Server* player_server = nullptr;
httplib::Server* stream_server = nullptr;
std::atomic<bool> stopping{false};

void Stop(int) {
  stopping = true;
  if (player_server) player_server->stop();
  if (stream_server) stream_server->stop();
}

// Serves the streams until the hosts stop; an outage asked for closes the
// listening socket (new connections are refused) and the streams being
// sent, and the server listens again on the same port once it is over. Each
// signal, during an outage too, has the server stay away that long from
// then on.
void ListenWithOutages(httplib::Server& stream, const Options& options) {
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> back_at{0};
  std::thread watch([&] {
    while (!stopping) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!outage_asked.exchange(false)) continue;
      back_at =
          (Clock::now() + std::chrono::milliseconds(options.outage_ms)).time_since_epoch().count();
      if (!stream_host_out) {
        stream_host_out = true;
        stream.stop();
      }
    }
  });
  while (!stopping) {
    stream.listen_after_bind();
    if (stopping || !stream_host_out) break;
    while (!stopping && Clock::now().time_since_epoch().count() < back_at) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stream_host_out = false;
    while (!stopping && !stream.bind_to_port(options.bind, options.stream_port)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  stopping = true;
  watch.join();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--bind") {
      options.bind = value;
    } else if (arg == "--player-port") {
      options.player_port = std::stoi(value);
    } else if (arg == "--stream-port") {
      options.stream_port = std::stoi(value);
    } else if (arg == "--pages") {
      options.pages = value;
    } else if (arg == "--log") {
      options.log = value;
    } else if (arg == "--challenge") {
      options.challenge = value;
    } else if (arg == "--size") {
      if (!std::regex_match(value, std::regex(R"(\d{2,4}x\d{2,4}(@[1-9]\d?)?)"))) return Usage();
      options.size = value;
    } else if (arg == "--players") {
      options.players = value;
    } else if (arg == "--page-delay") {
      options.page_delay_ms = std::clamp(std::stoi(value), 0, 60000);
    } else if (arg == "--outage-ms") {
      options.outage_ms = std::clamp(std::stoi(value), 0, 600000);
    } else if (arg == "--timestamps") {
      options.timestamps = value == "on";
    } else {
      return Usage();
    }
  }
  if (!IsLoopback(options.bind)) {
    std::cerr << "velnara-demo-hosts listens on loopback addresses only\n";
    return 2;
  }
  log_timestamps = options.timestamps;
  if (!options.log.empty()) request_log.open(options.log, std::ios::app);
  signal(SIGPIPE, SIG_IGN);

  httplib::Server player;
  player.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    Record("player", req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const std::string player_page = ReadPage(options, "player.html");
  const std::string special_page = ReadPage(options, "page1.html");
  const std::string site_page = ReadPage(options, "site.html");
  player.Get("/flashplay/VEDURizura.swf", [&](const httplib::Request&, httplib::Response& res) {
    if (!options.challenge.empty()) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"" + options.challenge + "\"");
      res.set_content("Sign in", "text/plain");
      return;
    }
    if (options.page_delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.page_delay_ms));
    }
    res.set_content(player_page, "text/html; charset=utf-8");
  });
  // Scripts beside the pages (a page's worker, say): plain names only.
  player.Get(
      R"(/([a-z0-9_-]{1,40}\.js))", [&](const httplib::Request& req, httplib::Response& res) {
        std::ifstream in(options.pages + "/" + std::string(req.matches[1]), std::ios::binary);
        if (!in) {
          res.status = 404;
          return;
        }
        std::stringstream text;
        text << in.rdbuf();
        res.set_content(text.str(), "text/javascript");
      });
  // A long body, as fast as the client takes it (up to 4 GB): what a page
  // that asks for a body and never reads it leaves to the browser.
  player.Get("/long-body", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(std::uint64_t{4} << 30, "application/octet-stream",
                             [](size_t, size_t length, httplib::DataSink& sink) {
                               static const std::string kZeros(1 << 20, '\0');
                               return sink.write(kZeros.data(), std::min(length, kZeros.size()));
                             });
  });
  // A request taken and not answered for two minutes: what a page that
  // waits on a host that never answers is left with.
  player.Get("/silent", [](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 1200 && !stopping; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    res.status = 204;
  });
  player.Get("/page1.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(special_page, "text/html; charset=utf-8");
  });
  // The web player libraries, from where they were installed: these files
  // only.
  player.Get(
      R"(/players/(hls\.min\.js|mpegts\.js|video\.min\.js|video-js\.min\.css|dash\.all\.min\.js))",
      [&](const httplib::Request& req, httplib::Response& res) {
        static const std::map<std::string, std::string> kFiles = {
            {"hls.min.js", "hls.js/dist/hls.min.js"},
            {"mpegts.js", "mpegts.js/dist/mpegts.js"},
            {"video.min.js", "video.js/dist/video.min.js"},
            {"video-js.min.css", "video.js/dist/video-js.min.css"},
            {"dash.all.min.js", "dashjs/dist/modern/umd/dash.all.min.js"}};
        const std::string name = req.matches[1];
        std::ifstream in(options.players + "/" + kFiles.at(name), std::ios::binary);
        if (!in) {
          res.status = 404;
          return;
        }
        std::stringstream text;
        text << in.rdbuf();
        res.set_content(text.str(), name.ends_with(".css") ? "text/css" : "text/javascript");
      });
  player.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(site_page, "text/html; charset=utf-8");
  });

  httplib::Server stream;
  stream.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    Record("stream", req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Players on the player host's page fetch the streams across origins, as
  // IPTV servers allow.
  stream.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
  });
  HlsChannels hls(options.size);
  FragmentedChannels fragmented(options.size);
  // "/live/<number>|c03", the "|" raw or escaped.
  stream.Get(R"(/live/(-?\d{1,10})(\||%7C|%7c)c03)",
             [&](const httplib::Request& req, httplib::Response& res) {
               const long number = std::stol(req.matches[1]);
               if (IsFragmented(number)) {
                 std::string type;
                 const std::string manifest = fragmented.Manifest(number, type);
                 if (manifest.empty()) {
                   res.status = 503;
                   return;
                 }
                 RecordStream("FIRST-BYTES", std::to_string(number));
                 res.set_header("Cache-Control", "no-cache");
                 res.set_content(manifest, type);
                 return;
               }
               const Kind kind = KindOf(number);
               if (kind != Kind::kHls) {
                 ServeContinuous(kind, number, options.size, res);
                 return;
               }
               const std::string playlist = hls.Playlist(number);
               if (playlist.empty()) {
                 res.status = 503;
                 return;
               }
               RecordStream("FIRST-BYTES", std::to_string(number));
               res.set_header("Cache-Control", "no-cache");
               res.set_content(playlist, "application/vnd.apple.mpegurl");
             });
  stream.Get(R"(/hls/(-?\d{1,10})/(seg\d{5}\.ts))",
             [&](const httplib::Request& req, httplib::Response& res) {
               const std::string segment = hls.Segment(std::stol(req.matches[1]), req.matches[2]);
               if (segment.empty()) {
                 res.status = 404;
                 return;
               }
               res.set_content(segment, "video/mp2t");
             });

  stream.Get(
      R"(/frag/(\d{3})/(\d)\.m3u8)", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string playlist =
            fragmented.RenditionPlaylist(std::stol(req.matches[1]), std::stoul(req.matches[2]));
        if (playlist.empty()) {
          res.status = 404;
          return;
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_content(playlist, "application/vnd.apple.mpegurl");
      });
  stream.Get(R"(/frag/(\d{3})/(\d)/(init|[st]\d{1,18})\.m(p4|4s))",
             [&](const httplib::Request& req, httplib::Response& res) {
               bool sound = false;
               const std::string segment = fragmented.Segment(
                   std::stol(req.matches[1]), std::stoul(req.matches[2]), req.matches[3], sound);
               if (segment.empty()) {
                 res.status = 404;
                 return;
               }
               res.set_content(segment, sound ? "audio/mp4" : "video/mp4");
             });

  // SO_REUSEADDR, so that a restart binds while old connections linger;
  // not the library's SO_REUSEPORT, which would let two servers share a port.
  for (httplib::Server* server : {&player, &stream}) {
    server->set_socket_options([](socket_t sock) {
      const int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }
  player_server = &player;
  stream_server = &stream;
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  signal(SIGUSR1, AskOutage);

  if (!player.bind_to_port(options.bind, options.player_port)) {
    std::cerr << "cannot listen on " << options.bind << ":" << options.player_port << "\n";
    return 1;
  }
  std::thread stream_thread;
  if (options.stream_port != 0) {
    if (!stream.bind_to_port(options.bind, options.stream_port)) {
      std::cerr << "cannot listen on " << options.bind << ":" << options.stream_port << "\n";
      return 1;
    }
    stream_thread = std::thread([&] { ListenWithOutages(stream, options); });
  }
  std::cout << "ready" << std::endl;
  player.listen_after_bind();
  stopping = true;
  stream.stop();
  if (stream_thread.joinable()) stream_thread.join();
  return 0;
}

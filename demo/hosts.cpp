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
#include <cstdio>
#include <cstring>
#include <ctime>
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
  std::string size = "640x360";  // the streams' picture size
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
// 300-399 live HLS (a plain <video>), any other WebM (a plain <video>).
enum class Kind { kWebm, kHls, kTs };

Kind KindOf(long number) {
  if ((number >= 100 && number < 200) || (number >= 300 && number < 400)) return Kind::kHls;
  if (number >= 200 && number < 300) return Kind::kTs;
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
std::vector<std::string> Sources(const std::string& number, const std::string& size) {
  const auto x = size.find('x');
  return {"videotestsrc",
          "is-live=true",
          "pattern=smpte",
          "!",
          "video/x-raw,width=" + size.substr(0, x) + ",height=" + size.substr(x + 1) +
              ",framerate=25/1",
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
    case Kind::kTs:
      add({"mpegtsmux", "name=mux", "alignment=7", "!", "fdsink", "fd=1"});
      h264_and_aac("mux.", "mux.");
      break;
    case Kind::kHls:
      // Segments of one second: a live edge close to mpegts.js's.
      add({"hlssink2", "name=hls", "location=" + hls_dir + "/seg%05d.ts",
           "playlist-location=" + hls_dir + "/live.m3u8", "target-duration=1", "playlist-length=6",
           "max-files=12"});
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

int Usage() {
  std::cerr << "usage: velnara-demo-hosts [--bind ADDR] [--player-port N] [--stream-port N]"
               " [--pages DIR] [--log FILE] [--challenge REALM]\n"
               "       [--timestamps on] [--size WxH] [--players DIR] [--page-delay MS]\n"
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
      if (!std::regex_match(value, std::regex(R"(\d{2,4}x\d{2,4})"))) return Usage();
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
  player.Get("/page1.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(special_page, "text/html; charset=utf-8");
  });
  // The web player libraries, from where they were installed: these files
  // only.
  player.Get(R"(/players/(hls\.min\.js|mpegts\.js|video\.min\.js|video-js\.min\.css))",
             [&](const httplib::Request& req, httplib::Response& res) {
               static const std::map<std::string, std::string> kFiles = {
                   {"hls.min.js", "hls.js/dist/hls.min.js"},
                   {"mpegts.js", "mpegts.js/dist/mpegts.js"},
                   {"video.min.js", "video.js/dist/video.min.js"},
                   {"video-js.min.css", "video.js/dist/video-js.min.css"}};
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
  // "/live/<number>|c03", the "|" raw or escaped.
  stream.Get(R"(/live/(-?\d{1,10})(\||%7C|%7c)c03)",
             [&](const httplib::Request& req, httplib::Response& res) {
               const long number = std::stol(req.matches[1]);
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

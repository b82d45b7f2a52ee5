// The local stand-ins for the outside hosts, on loopback only: the player
// page host (player page, special page, product site) and the streaming
// server (a live WebM test pattern per channel). Optionally records every
// request line it receives, for the tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Options {
  std::string bind = "127.0.0.1";
  int player_port = 8021;
  int stream_port = 5021;  // 0: no streaming server
  std::string pages = "pages";
  std::string log;
  std::string challenge;    // a realm: the player page answers 401 asking for it
  bool timestamps = false;  // each log line starts with the CLOCK_MONOTONIC time
};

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

// When the first bytes of a stream went out (with --timestamps, for the
// zapping benchmark's breakdown).
void RecordFirstBytes(const std::string& number) {
  if (!request_log.is_open() || !log_timestamps) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  Stamp();
  request_log << "stream FIRST-BYTES " << number << '\n' << std::flush;
}

// A live WebM stream from GStreamer: a test pattern with the channel number
// and, in its top left corner, the stream's running time (it changes with
// every picture, so that pictures can be counted on the screen).
void ServeStream(const std::string& number, httplib::Response& res) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    res.status = 500;
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    // The encoder gets its output pipe and nothing else of the server's: no
    // client sockets, no request log.
    dup2(out[1], 1);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    close_range(3, ~0U, 0);
    const std::string text = "text=Channel " + number;
    // The number has been checked to be digits (and a sign): no shell is involved anyway.
    execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "videotestsrc", "is-live=true",
           "pattern=smpte", "!", "video/x-raw,width=640,height=360,framerate=25/1", "!",
           "textoverlay", text.c_str(), "font-desc=Sans 40", "valignment=center",
           "halignment=center", "!", "timeoverlay", "font-desc=Sans 16", "valignment=top",
           "halignment=left", "!", "vp8enc", "deadline=1", "cpu-used=8", "!", "webmmux",
           "streamable=true", "!", "fdsink", "fd=1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  if (child < 0) {
    close(out[0]);
    res.status = 500;
    return;
  }
  const int fd = out[0];
  auto first = std::make_shared<bool>(true);
  res.set_chunked_content_provider(
      "video/webm",
      [fd, first, number](size_t, httplib::DataSink& sink) {
        char buffer[16384];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
          sink.done();
          return true;
        }
        const bool ok = sink.write(buffer, static_cast<size_t>(n));
        if (*first) {
          *first = false;
          RecordFirstBytes(number);
        }
        return ok;
      },
      [fd, child](bool) {
        close(fd);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
      });
}

int Usage() {
  std::cerr << "usage: velnara-demo-hosts [--bind ADDR] [--player-port N] [--stream-port N]"
               " [--pages DIR] [--log FILE] [--challenge REALM]\n"
               "       [--timestamps on]\n"
               "  --stream-port 0 starts no streaming server\n";
  return 2;
}

httplib::Server* player_server = nullptr;
httplib::Server* stream_server = nullptr;

void Stop(int) {
  if (player_server) player_server->stop();
  if (stream_server) stream_server->stop();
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
    res.set_content(player_page, "text/html; charset=utf-8");
  });
  player.Get("/page1.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(special_page, "text/html; charset=utf-8");
  });
  player.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(site_page, "text/html; charset=utf-8");
  });

  httplib::Server stream;
  stream.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    Record("stream", req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // "/live/<number>|c03", the "|" raw or escaped.
  stream.Get(R"(/live/(-?\d{1,10})(\||%7C|%7c)c03)",
             [](const httplib::Request& req, httplib::Response& res) {
               ServeStream(req.matches[1], res);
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
    stream_thread = std::thread([&] { stream.listen_after_bind(); });
  }
  std::cout << "ready" << std::endl;
  player.listen_after_bind();
  stream.stop();
  if (stream_thread.joinable()) stream_thread.join();
  return 0;
}

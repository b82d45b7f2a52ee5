#include "browser/page_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

namespace velnara::ui {
namespace {

// SOCKS5's words (RFC 1928, RFC 1929), as far as the proxy uses them.
constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kSignInVersion = 1;
constexpr std::uint8_t kMethodSignIn = 2;
constexpr std::uint8_t kMethodNone = 0xff;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kIpv4 = 1;
constexpr std::uint8_t kName = 3;
constexpr std::uint8_t kIpv6 = 4;
enum Reply : std::uint8_t {
  kSucceeded = 0,
  kFailure = 1,
  kNotAllowed = 2,
  kNetworkUnreachable = 3,
  kHostUnreachable = 4,
  kConnectionRefused = 5,
  kTimedOut = 6,
  kCommandNotSupported = 7,
  kAddressTypeNotSupported = 8,
};

using Clock = std::chrono::steady_clock;

// How long a connection being ended waits for the client to close its side.
constexpr unsigned kLingerMs = 1000;

bool IsLocalIpv4(const std::uint8_t* b) {
  return b[0] == 0 ||                             // this network, unspecified
         b[0] == 10 ||                            // private
         (b[0] == 100 && (b[1] & 0xc0) == 64) ||  // shared address space (CGNAT)
         b[0] == 127 ||                           // loopback
         (b[0] == 169 && b[1] == 254) ||          // link-local
         (b[0] == 172 && (b[1] & 0xf0) == 16) ||  // private
         (b[0] == 192 && b[1] == 168) ||          // private
         b[0] >= 224;                             // multicast, reserved, broadcast
}

bool IsLocalIpv6(const std::uint8_t* b) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr std::uint8_t kZero[12] = {};
  if (std::equal(kMapped, kMapped + 12, b) || std::equal(kNat64, kNat64 + 12, b)) {
    return IsLocalIpv4(b + 12);
  }
  // ::, ::1 and the IPv4-compatible addresses of old.
  if (std::equal(kZero, kZero + 12, b)) return true;
  if (b[0] == 0x20 && b[1] == 0x02) return IsLocalIpv4(b + 2);  // 6to4
  return (b[0] & 0xfe) == 0xfc ||                               // unique local
         (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) ||             // link-local
         (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) ||             // site-local
         b[0] == 0xff;                                          // multicast
}

// An address as bytes to compare: IPv4 in IPv6 as the IPv4 address.
std::string AddressKey(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin6_addr);
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped, kMapped + 12, b)) {
      return std::string(reinterpret_cast<const char*>(b + 12), 4);
    }
    return std::string(reinterpret_cast<const char*>(b), 16);
  }
  return "";
}

void CloseFd(int fd) {
  if (fd >= 0) close(fd);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { CloseFd(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Lookups running in the background, whoever started them.
std::atomic<unsigned> running_lookups{0};

// A name's addresses, looked up in a thread of its own: the name service
// may take far longer than anyone waits for it, and the one who asked goes
// on without the answer.
struct Lookup {
  int done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // readable once answered
  addrinfo* list = nullptr;
  int error = 0;
  ~Lookup() {
    if (list != nullptr) freeaddrinfo(list);
    CloseFd(done);
  }
};

bool IsNumericHost(const std::string& host) {
  std::uint8_t bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

void LookUp(Lookup& lookup, const std::string& host, const std::string& port, bool numeric) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
  lookup.error =
      getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &lookup.list);
  if (lookup.error != 0) lookup.list = nullptr;
}
}  // namespace

// A share of the proxy: the connections and lookups of one page, or of the
// program's own looks, ended together.
struct Share {
  Share(unsigned most_connections, unsigned most_lookups)
      : max_connections(most_connections), max_lookups(most_lookups) {}
  ~Share() { CloseFd(ended); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  void End() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(ended, &one, sizeof one);
  }

  const unsigned max_connections;
  const unsigned max_lookups;
  int ended = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // readable once the share is over
  std::atomic<unsigned> connections{0};
  std::atomic<unsigned> lookups{0};  // running, answered or not
  std::atomic<bool> exceeded{false};
};

// What the listener and every connection share: the connections may outlive
// the proxy object by the time a name takes to resolve.
struct PageProxy::Shared {
  int stop = -1;  // an eventfd, readable once the proxy ends
  std::atomic<unsigned> connections{0};
  std::string user;
  std::string own_user;  // the program's own looks
  std::string secret;
  mutable std::mutex mutex;
  std::vector<OwnDestination> own_hosts;
  std::shared_ptr<Share> page = std::make_shared<Share>(kPageConnections, kPageLookups);
  const std::shared_ptr<Share> own = std::make_shared<Share>(kOwnConnections, kPageLookups);

  ~Shared() { CloseFd(stop); }

  // Waits until `fd` is ready for `events`, the proxy ends, the share
  // whose end is readable at `ended` ends, or `ms` pass.
  bool Wait(int fd, short events, int ms, int ended = -1) const {
    std::array<pollfd, 3> fds{{{fd, events, 0}, {stop, POLLIN, 0}, {ended, POLLIN, 0}}};
    while (true) {
      const int n = poll(fds.data(), fds.size(), ms);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && fds[1].revents == 0 && fds[2].revents == 0 && fds[0].revents != 0;
    }
  }

  bool ReadExact(int fd, void* data, std::size_t size, Clock::time_point deadline,
                 int ended = -1) const {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
      if (!Wait(fd, POLLIN, MsLeft(deadline), ended)) return false;
      const ssize_t n = recv(fd, at, size, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool WriteAll(int fd, const void* data, std::size_t size, Clock::time_point deadline,
                int ended = -1) const {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
      if (!Wait(fd, POLLOUT, MsLeft(deadline), ended)) return false;
      const ssize_t n = send(fd, at, size, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Answer(int fd, Reply reply, Clock::time_point deadline, int ended = -1) const {
    // The bound address is of no use to WebKit: none is told.
    const std::uint8_t answer[10] = {kVersion, reply, 0, kIpv4, 0, 0, 0, 0, 0, 0};
    return WriteAll(fd, answer, sizeof answer, deadline, ended);
  }

  // `host`'s addresses on `port`, looked up within the share's lookups and
  // kLookupMs (or by `deadline`, if sooner); none when the name is not
  // found, its lookup takes too long or the share ends first. `over` tells
  // a lookup refused for the share.
  std::shared_ptr<Lookup> Resolve(const std::string& host, const std::string& port,
                                  const std::shared_ptr<Share>& share, Clock::time_point deadline,
                                  bool* over = nullptr) const {
    auto lookup = std::make_shared<Lookup>();
    if (IsNumericHost(host)) {
      // An address needs no name service.
      LookUp(*lookup, host, port, true);
      return lookup;
    }
    if (lookup->done < 0) return nullptr;
    if (share->lookups.fetch_add(1) >= share->max_lookups) {
      share->lookups.fetch_sub(1);
      if (over != nullptr) *over = true;
      return nullptr;
    }
    if (running_lookups.fetch_add(1) >= kMaxLookups) {
      running_lookups.fetch_sub(1);
      share->lookups.fetch_sub(1);
      return nullptr;
    }
    try {
      std::thread([lookup, host, port, share] {
        LookUp(*lookup, host, port, false);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(lookup->done, &one, sizeof one);
        share->lookups.fetch_sub(1);
        running_lookups.fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      running_lookups.fetch_sub(1);
      share->lookups.fetch_sub(1);
      return nullptr;
    }
    const Clock::time_point by =
        std::min(deadline, Clock::now() + std::chrono::milliseconds(kLookupMs));
    if (!Wait(lookup->done, POLLIN, MsLeft(by), share->ended)) {
      g_debug("proxy: the lookup of %s was given up", host.c_str());
      return nullptr;
    }
    return lookup;
  }

  // Whether `address` on `port` is an own destination: an own host written
  // as that address, or a name whose answer is all local and holds it.
  bool IsOwn(const sockaddr* address, std::uint16_t port, const std::shared_ptr<Share>& share,
             Clock::time_point deadline) const {
    std::vector<OwnDestination> hosts;
    {
      std::lock_guard<std::mutex> lock(mutex);
      hosts = own_hosts;
    }
    const std::string key = AddressKey(address);
    for (const OwnDestination& own : hosts) {
      if (own.port != port) continue;
      const std::shared_ptr<Lookup> answer = Resolve(own.host, "", share, deadline);
      if (!answer || answer->list == nullptr) continue;
      bool all_local = true, holds = false;
      for (const addrinfo* a = answer->list; a != nullptr; a = a->ai_next) {
        all_local = all_local && IsLocalAddress(a->ai_addr);
        holds = holds || AddressKey(a->ai_addr) == key;
      }
      if (holds && all_local) return true;
      if (holds)
        g_debug("proxy: %s has public addresses too: its local one is not its own",
                own.host.c_str());
    }
    return false;
  }

  // Ends the connection so that what was answered arrives: what the
  // client sent and the proxy did not read would otherwise reset the
  // connection and take the answer with it. The client has a moment to
  // close its side.
  void EndGently(int fd) const {
    shutdown(fd, SHUT_WR);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
    std::size_t left = 65536;
    char junk[4096];
    while (left > 0 && Wait(fd, POLLIN, MsLeft(deadline))) {
      const ssize_t n = recv(fd, junk, std::min(sizeof junk, left), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      left -= static_cast<std::size_t>(n);
    }
  }

  void Serve(int client);
  void Relay(int client, int upstream, int ended) const;
};

void PageProxy::Shared::Serve(int client) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHandshakeMs);
  // The greeting: the proxy takes only a sign-in with user name and secret.
  std::uint8_t head[4];
  if (!ReadExact(client, head, 2, deadline) || head[0] != kVersion || head[1] == 0) return;
  std::uint8_t methods[255];
  if (!ReadExact(client, methods, head[1], deadline)) return;
  if (std::find(methods, methods + head[1], kMethodSignIn) == methods + head[1]) {
    const std::uint8_t refused[2] = {kVersion, kMethodNone};
    WriteAll(client, refused, sizeof refused, deadline);
    return;
  }
  const std::uint8_t chosen[2] = {kVersion, kMethodSignIn};
  if (!WriteAll(client, chosen, sizeof chosen, deadline)) return;
  std::uint8_t length = 0;
  char given_user[255];
  char given_secret[255];
  if (!ReadExact(client, head, 2, deadline) || head[0] != kSignInVersion) return;
  if (!ReadExact(client, given_user, head[1], deadline)) return;
  const std::string_view user_given(given_user, head[1]);
  if (!ReadExact(client, &length, 1, deadline) ||
      !ReadExact(client, given_secret, length, deadline)) {
    return;
  }
  // Compared in full whatever differs first: the time taken tells nothing.
  // The pages and the program's own looks sign in with the same secret,
  // each under its name, for a share of its own.
  const bool own_look = user_given == own_user;
  unsigned differ = own_look || user_given == user ? 0 : 1;
  differ |= length == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    differ |= static_cast<unsigned>(secret[i] ^ (i < length ? given_secret[i] : 0));
  }
  const std::uint8_t signed_in[2] = {kSignInVersion, static_cast<std::uint8_t>(differ ? 1 : 0)};
  if (!WriteAll(client, signed_in, sizeof signed_in, deadline) || differ) return;
  std::shared_ptr<Share> share;
  {
    std::lock_guard<std::mutex> lock(mutex);
    share = own_look ? own : page;
  }
  const int ended = share->ended;
  // Counted from here until the connection ends.
  share->connections.fetch_add(1);
  struct Counted {
    std::atomic<unsigned>& count;
    ~Counted() { count.fetch_sub(1); }
  } counted{share->connections};

  // The request: CONNECT to an address or a name.
  if (!ReadExact(client, head, 4, deadline, ended) || head[0] != kVersion) return;
  if (head[1] != kConnect) {
    Answer(client, kCommandNotSupported, deadline, ended);
    return;
  }
  std::string host;
  if (head[3] == kIpv4 || head[3] == kIpv6) {
    std::uint8_t bytes[16];
    const int family = head[3] == kIpv4 ? AF_INET : AF_INET6;
    if (!ReadExact(client, bytes, family == AF_INET ? 4 : 16, deadline, ended)) return;
    char text[INET6_ADDRSTRLEN];
    inet_ntop(family, bytes, text, sizeof text);
    host = text;
  } else if (head[3] == kName) {
    char name[255];
    if (!ReadExact(client, &length, 1, deadline, ended) ||
        !ReadExact(client, name, length, deadline, ended)) {
      return;
    }
    host.assign(name, length);
    // A name is printable ASCII without spaces; anything else resolves to
    // nothing the page should reach.
    if (host.empty() ||
        !std::all_of(host.begin(), host.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
      Answer(client, kHostUnreachable, deadline, ended);
      return;
    }
  } else {
    Answer(client, kAddressTypeNotSupported, deadline, ended);
    return;
  }
  std::uint8_t port_bytes[2];
  if (!ReadExact(client, port_bytes, 2, deadline, ended)) return;
  const std::uint16_t port_number = static_cast<std::uint16_t>(port_bytes[0] << 8 | port_bytes[1]);
  const std::string port = std::to_string(port_number);
  const auto answer_in_time = [] { return Clock::now() + std::chrono::milliseconds(kHandshakeMs); };
  if (share->connections.load() > share->max_connections) {
    // The page's own doing: it holds all its share.
    share->exceeded = true;
    g_debug("proxy: %s:%s refused: the page holds its share of connections", host.c_str(),
            port.c_str());
    Answer(client, kFailure, answer_in_time(), ended);
    return;
  }

  // The name resolved here, once: the connection goes to the address judged,
  // whatever the name server answers next.
  bool over = false;
  const std::shared_ptr<Lookup> addresses = Resolve(host, port, share, answer_in_time(), &over);
  if (over) {
    share->exceeded = true;
    g_debug("proxy: %s refused: the page holds its share of lookups", host.c_str());
    Answer(client, kFailure, answer_in_time(), ended);
    return;
  }
  if (!addresses || addresses->list == nullptr) {
    Answer(client, kHostUnreachable, answer_in_time(), ended);
    return;
  }
  // All the name's addresses together have the time one connection has.
  const Clock::time_point connect_by = Clock::now() + std::chrono::milliseconds(kConnectMs);
  bool any_allowed = false;
  int last_error = 0;
  Fd upstream;
  for (const addrinfo* a = addresses->list; a != nullptr && upstream.fd < 0; a = a->ai_next) {
    if (IsLocalAddress(a->ai_addr) && !IsOwn(a->ai_addr, port_number, share, connect_by)) {
      continue;
    }
    any_allowed = true;
    Fd attempt(socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (attempt.fd < 0) {
      last_error = errno;
      continue;
    }
    if (connect(attempt.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last_error = errno;
      continue;
    }
    if (!Wait(attempt.fd, POLLOUT, MsLeft(connect_by), ended)) {
      last_error = ETIMEDOUT;
      continue;
    }
    int error = 0;
    socklen_t error_size = sizeof error;
    getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &error_size);
    if (error != 0) {
      last_error = error;
      continue;
    }
    std::swap(upstream.fd, attempt.fd);
  }
  const Clock::time_point answer_by = answer_in_time();
  if (!any_allowed) {
    g_debug("proxy: %s:%s refused: on the viewer's own machine or network", host.c_str(),
            port.c_str());
    Answer(client, kNotAllowed, answer_by, ended);
    return;
  }
  if (upstream.fd < 0) {
    Answer(client,
           last_error == ECONNREFUSED   ? kConnectionRefused
           : last_error == ENETUNREACH  ? kNetworkUnreachable
           : last_error == EHOSTUNREACH ? kHostUnreachable
           : last_error == ETIMEDOUT    ? kTimedOut
                                        : kFailure,
           answer_by, ended);
    return;
  }
  if (!Answer(client, kSucceeded, answer_by, ended)) return;
  // Bytes are passed on as they come: each end did its own gathering, and a
  // small write held back for an acknowledgement would only add delay.
  const int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(upstream.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Relay(client, upstream.fd, ended);
}

void PageProxy::Shared::Relay(int client, int upstream, int ended) const {
  // Both ways at once, each through a buffer of its own; an end of input on
  // one side is passed on as an end of output to the other.
  struct Way {
    int from;
    int to;
    std::array<char, 16384> buffer;
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;  // nothing more to read
    bool shut = false;   // the end passed on
  };
  std::array<Way, 2> ways{{{client, upstream, {}}, {upstream, client, {}}}};
  while (!(ways[0].shut && ways[1].shut)) {
    std::array<pollfd, 4> fds{
        {{client, 0, 0}, {upstream, 0, 0}, {stop, POLLIN, 0}, {ended, POLLIN, 0}}};
    for (Way& way : ways) {
      pollfd& from = fds[way.from == client ? 0 : 1];
      pollfd& to = fds[way.to == client ? 0 : 1];
      if (way.start < way.end) {
        to.events |= POLLOUT;
      } else if (!way.ended) {
        from.events |= POLLIN;
      }
    }
    const int n = poll(fds.data(), fds.size(), static_cast<int>(kIdleMs));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || fds[2].revents != 0 || fds[3].revents != 0) return;
    // A side that failed, or closed while nothing more was wanted of it: the
    // connection is over.
    for (const pollfd& side : {fds[0], fds[1]}) {
      if ((side.revents & (POLLERR | POLLNVAL)) || ((side.revents & POLLHUP) && side.events == 0)) {
        return;
      }
    }
    for (Way& way : ways) {
      const pollfd& from = fds[way.from == client ? 0 : 1];
      const pollfd& to = fds[way.to == client ? 0 : 1];
      if (way.start == way.end && !way.ended && (from.revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t got = recv(way.from, way.buffer.data(), way.buffer.size(), 0);
        if (got > 0) {
          way.start = 0;
          way.end = static_cast<std::size_t>(got);
        } else if (got == 0) {
          way.ended = true;
        } else if (errno != EAGAIN && errno != EINTR) {
          return;
        }
      } else if (way.start < way.end && (to.revents & (POLLOUT | POLLHUP | POLLERR))) {
        const ssize_t sent =
            send(way.to, way.buffer.data() + way.start, way.end - way.start, MSG_NOSIGNAL);
        if (sent > 0) {
          way.start += static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
          return;
        }
      }
      if (way.ended && way.start == way.end && !way.shut) {
        shutdown(way.to, SHUT_WR);
        way.shut = true;
      }
    }
  }
}

bool IsLocalAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return IsLocalIpv4(reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in*>(address)->sin_addr));
  }
  if (address->sa_family == AF_INET6) {
    return IsLocalIpv6(reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr));
  }
  // Neither: nothing a page should reach.
  return true;
}

bool IsLocalAddress(const std::string& text) {
  sockaddr_in in{};
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    return IsLocalAddress(reinterpret_cast<const sockaddr*>(&in));
  }
  if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    return IsLocalAddress(reinterpret_cast<const sockaddr*>(&in6));
  }
  return false;
}

std::string HostWithoutPort(std::string_view host_and_port) {
  if (!host_and_port.empty() && host_and_port.front() == '[') {
    const std::size_t close = host_and_port.find(']');
    return std::string(host_and_port.substr(
        1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // One colon: a port follows; more: an IPv6 address without brackets.
  const std::size_t colon = host_and_port.find(':');
  if (colon != std::string_view::npos &&
      host_and_port.find(':', colon + 1) == std::string_view::npos) {
    return std::string(host_and_port.substr(0, colon));
  }
  return std::string(host_and_port);
}

OwnDestination DestinationOf(std::string_view host_and_port, std::uint16_t default_port) {
  OwnDestination destination{HostWithoutPort(host_and_port), default_port};
  std::string_view after;
  if (!host_and_port.empty() && host_and_port.front() == '[') {
    const std::size_t close = host_and_port.find(']');
    if (close != std::string_view::npos) after = host_and_port.substr(close + 1);
  } else if (host_and_port.find(':') == host_and_port.rfind(':')) {
    const std::size_t colon = host_and_port.find(':');
    if (colon != std::string_view::npos) after = host_and_port.substr(colon);
  }
  if (after.size() > 1 && after.size() <= 6 && after.front() == ':') {
    unsigned port = 0;
    bool digits = true;
    for (const char c : after.substr(1)) {
      digits = digits && c >= '0' && c <= '9';
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && port > 0 && port <= 65535) destination.port = static_cast<std::uint16_t>(port);
  }
  return destination;
}

PageProxy::PageProxy(const std::vector<std::string>& own_hosts)
    : shared_(std::make_shared<Shared>()) {
  for (const std::string& host : own_hosts) AddOwnHost(host);
  std::array<std::uint8_t, 16> random{};
  if (getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    error_ = std::system_category().message(errno);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::uint8_t byte : random) {
    shared_->secret += kHex[byte >> 4];
    shared_->secret += kHex[byte & 15];
  }
  shared_->user = "velnara";
  shared_->own_user = "velnara-looks";
  shared_->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto listening = std::make_shared<Fd>(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (shared_->stop < 0 || listening->fd < 0 ||
      bind(listening->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listening->fd, 64) != 0 ||
      getsockname(listening->fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error_ = std::system_category().message(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  const std::string at = ":" + shared_->secret + "@127.0.0.1:" + std::to_string(port_);
  uri_ = "socks5://" + shared_->user + at;
  own_uri_ = "socks5://" + shared_->own_user + at;
  listener_ = std::thread([shared = shared_, listening] {
    while (shared->Wait(listening->fd, POLLIN, -1)) {
      const int client = accept4(listening->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) {
        // Out of descriptors or memory: a moment's pause rather than a spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          shared->Wait(shared->stop, POLLIN, 100);
        }
        continue;
      }
      if (shared->connections.fetch_add(1) >= kMaxConnections) {
        shared->connections.fetch_sub(1);
        CloseFd(client);
        continue;
      }
      try {
        std::thread([shared, client] {
          try {
            shared->Serve(client);
            shared->EndGently(client);
          } catch (...) {
            // Out of memory in this connection's thread: it ends, the
            // program goes on.
          }
          CloseFd(client);
          shared->connections.fetch_sub(1);
        }).detach();
      } catch (const std::system_error&) {
        // No thread to be had: the connection goes unserved.
        shared->connections.fetch_sub(1);
        CloseFd(client);
      }
    }
  });
}

PageProxy::~PageProxy() {
  if (shared_->stop >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(shared_->stop, &one, sizeof one);
  }
  if (listener_.joinable()) listener_.join();
}

const std::string& PageProxy::user() const { return shared_->user; }
const std::string& PageProxy::secret() const { return shared_->secret; }

void PageProxy::AddOwnHost(const std::string& host, std::uint16_t default_port) {
  OwnDestination own = DestinationOf(host, default_port);
  if (own.host.empty()) return;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (std::find(shared_->own_hosts.begin(), shared_->own_hosts.end(), own) ==
      shared_->own_hosts.end()) {
    shared_->own_hosts.push_back(std::move(own));
  }
}

void PageProxy::NewPage() {
  std::shared_ptr<Share> before;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    before = std::exchange(shared_->page, std::make_shared<Share>(kPageConnections, kPageLookups));
  }
  before->End();
}

bool PageProxy::page_over_budget() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->page->exceeded;
}

}  // namespace velnara::ui

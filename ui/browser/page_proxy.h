// The player pages' way out: a SOCKS5 proxy of the program's own on a
// loopback port, through which WebKit sends every connection a page makes. It
// resolves each name itself and connects to the address it judged, so that
// a page reaches the viewer's own machine or network by no name, redirect or
// later answer of a name server. Each page has a share of the connections
// and name lookups, which end with it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velnara::ui {

// Whether `address` (IPv4 or IPv6) is on the viewer's own machine or network:
// unspecified, loopback, link-local, private ranges, shared address space
// (CGNAT), unique-local and site-local, multicast and broadcast. An IPv4
// address carried in IPv6 (mapped, compatible, NAT64, 6to4) counts as that
// IPv4 address.
bool IsLocalAddress(const sockaddr* address);
// The same for an address written as text; false for text that is no
// address.
bool IsLocalAddress(const std::string& text);

// The host of `host_and_port` ("example.com:8021", "[::1]:80",
// "10.0.0.1"), without the brackets of an IPv6 address.
std::string HostWithoutPort(std::string_view host_and_port);

// An own destination: a host (a name or an address) on one port.
struct OwnDestination {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const OwnDestination&) const = default;
};

// `host_and_port` ("example.com:8021", "[::1]:80", "10.0.0.1") as a
// destination, on `default_port` when it names none (or names one that is
// no port).
OwnDestination DestinationOf(std::string_view host_and_port, std::uint16_t default_port);

class PageProxy {
 public:
  // Connections served at once; more are closed as they come.
  static constexpr unsigned kMaxConnections = 256;
  // A page's share of them, and of the names being looked up at once: past
  // either, its requests are refused (the program's own looks at a stream
  // have a share of their own).
  static constexpr unsigned kPageConnections = 192;
  static constexpr unsigned kPageLookups = 24;
  static constexpr unsigned kOwnConnections = 16;
  // Lookups that a page left unanswered run on in the background until the
  // name service gives up; past this many, new lookups are refused.
  static constexpr unsigned kMaxLookups = 160;
  // The time a client has for its greeting, sign-in and request.
  static constexpr unsigned kHandshakeMs = 10000;
  // The time a name's lookup may take.
  static constexpr unsigned kLookupMs = 5000;
  // The time connecting to the destination may take, its addresses tried
  // in turn.
  static constexpr unsigned kConnectMs = 15000;
  // A connection that carries nothing either way for this long is closed.
  static constexpr unsigned kIdleMs = 300000;

  // `own_hosts`: the hosts whose addresses are the pages' own (see
  // AddOwnHost), each on the port it names, or 80.
  explicit PageProxy(const std::vector<std::string>& own_hosts);
  ~PageProxy();
  PageProxy(const PageProxy&) = delete;
  PageProxy& operator=(const PageProxy&) = delete;

  // Empty while the proxy runs; otherwise why it could not start.
  const std::string& error() const { return error_; }
  // The proxy's address for WebKit, with the user name and the secret that
  // only this program's processes know: other users of the machine cannot
  // use the proxy.
  const std::string& uri() const { return uri_; }
  // The same for the program's own looks at a page's stream: judged as the
  // pages are, within a share of their own that a page cannot take.
  const std::string& own_uri() const { return own_uri_; }
  std::uint16_t port() const { return port_; }
  const std::string& user() const;
  const std::string& secret() const;

  // A destination a page may reach even on the viewer's own machine or
  // network: the player host, the special page's host and the streaming
  // server are what the program itself points the page at, each on its
  // port. An own host given as an address is that address; one given by
  // name is looked up afresh each time, and reaches a local address only
  // when all of the name's answer is local (a device on the viewer's
  // network by name, "localhost"): a local address beside public ones is
  // never the name's.
  void AddOwnHost(const std::string& host, std::uint16_t default_port = 80);

  // A new page comes: the connections and lookups of the pages before end
  // at once, and its share starts afresh.
  void NewPage();
  // Whether the page since the last NewPage had a request refused for
  // going past its share.
  bool page_over_budget() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread listener_;
  std::string error_;
  std::string uri_;
  std::string own_uri_;
  std::uint16_t port_ = 0;
};

}  // namespace velnara::ui

// The player pages' way out: a SOCKS5 proxy of the program's own on a
// loopback port, through which WebKit sends every connection a page makes. It
// resolves each name itself and connects to the address it judged, so that
// a page reaches the viewer's own machine or network by no name, redirect or
// later answer of a name server.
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

class PageProxy {
 public:
  // Connections served at once; more are closed as they come.
  static constexpr unsigned kMaxConnections = 256;
  // The time a client has for its greeting, sign-in and request.
  static constexpr unsigned kHandshakeMs = 10000;
  // The time connecting to the destination may take, its addresses tried
  // in turn.
  static constexpr unsigned kConnectMs = 15000;
  // A connection that carries nothing either way for this long is closed.
  static constexpr unsigned kIdleMs = 300000;

  // `own_hosts`: the hosts whose addresses are the pages' own (see
  // AddOwnHost); a port after the host is left out.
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
  std::uint16_t port() const { return port_; }
  const std::string& user() const;
  const std::string& secret() const;

  // A host a page may reach even on the viewer's own machine or network: the
  // player host, the special page's host and the streaming server are what
  // the program itself points the page at. Their names are resolved afresh
  // each time a destination needs them.
  void AddOwnHost(const std::string& host);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread listener_;
  std::string error_;
  std::string uri_;
  std::uint16_t port_ = 0;
};

}  // namespace velnara::ui

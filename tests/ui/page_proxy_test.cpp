// The pages' proxy: which addresses count as the viewer's own machine or
// network, and what the proxy does with what a client sends it, on loopback
// sockets of the test's own.
#include "browser/page_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velnara::ui {
namespace {

TEST(PageProxy, WhichAddressesAreTheViewersOwn) {
  struct Case {
    const char* address;
    bool local;
  };
  // clang-format off
  for (const Case& c : {
           Case{"127.0.0.1", true},        Case{"127.255.1.9", true},
           Case{"0.0.0.0", true},          Case{"0.1.2.3", true},
           Case{"10.0.0.1", true},         Case{"172.16.0.1", true},
           Case{"172.31.255.255", true},   Case{"172.32.0.1", false},
           Case{"172.15.255.255", false},  Case{"192.168.1.1", true},
           Case{"192.169.0.1", false},     Case{"169.254.169.254", true},
           Case{"100.64.0.1", true},       Case{"100.127.255.254", true},  // CGNAT
           Case{"100.63.255.255", false},  Case{"100.128.0.1", false},
           Case{"224.0.0.251", true},      Case{"255.255.255.255", true},
           Case{"8.8.8.8", false},         Case{"203.0.113.10", false},
           Case{"::1", true},              Case{"::", true},
           Case{"::ffff:127.0.0.1", true}, Case{"::ffff:10.1.2.3", true},
           Case{"::ffff:8.8.8.8", false},  Case{"::127.0.0.1", true},      // compatible
           Case{"64:ff9b::c0a8:101", true}, Case{"64:ff9b::808:808", false},  // NAT64
           Case{"2002:c0a8:101::1", true}, Case{"2002:808:808::1", false},  // 6to4
           Case{"fc00::1", true},          Case{"fd12:3456::1", true},     // unique local
           Case{"fe80::1", true},          Case{"febf::1", true},          // link-local
           Case{"fec0::1", true},          Case{"ff02::1", true},
           Case{"2001:db8::1", false},     Case{"2606:4700::1111", false},
           Case{"example.com", false},     Case{"", false},
       }) {
    // clang-format on
    EXPECT_EQ(IsLocalAddress(std::string(c.address)), c.local) << c.address;
  }
}

TEST(PageProxy, TheHostOfAHostAndPort) {
  struct Case {
    const char* given;
    const char* host;
  };
  for (const Case& c : {Case{"127.0.0.1:8021", "127.0.0.1"}, Case{"tv.example", "tv.example"},
                        Case{"tv.example:80", "tv.example"}, Case{"[::1]:8021", "::1"},
                        Case{"[fe80::1]", "fe80::1"}, Case{"fe80::1", "fe80::1"}, Case{"", ""}}) {
    EXPECT_EQ(HostWithoutPort(c.given), c.host) << c.given;
  }
}

// A listening socket of the test's own at `address`, on a port of its own.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(const char* address) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, address, &in.sin_addr);
    socklen_t size = sizeof in;
    if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(fd, 8) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&in), &size) == 0) {
      port = ntohs(in.sin_port);
    }
  }
  ~Listener() { close(fd); }
  // Whether a connection waits to be taken, now.
  bool Pending() const {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
};

// A client of the proxy, blocking, with the test's own time-out on reads.
struct Client {
  int fd = -1;
  explicit Client(std::uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval bound{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  }
  ~Client() { close(fd); }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Up to `size` bytes, fewer where the proxy closes the connection first.
  std::string Receive(std::size_t size) const {
    std::string got;
    while (got.size() < size) {
      char buffer[256];
      const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the proxy ended the connection (rather than sent more or kept
  // it): closed, or reset where it left what was sent unread.
  bool Closed() const {
    char c;
    const ssize_t n = recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
};

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

std::string SignIn(const std::string& user, const std::string& secret) {
  return Bytes({5, 1, 2}) + Bytes({1, static_cast<int>(user.size())}) + user +
         Bytes({static_cast<int>(secret.size())}) + secret;
}

std::string ConnectTo(const std::string& name, std::uint16_t port) {
  return Bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + Bytes({port >> 8, port & 255});
}

// The proxy's answer to a request: its reply code, or -1 for none.
int Reply(const Client& client) {
  const std::string answer = client.Receive(10);
  return answer.size() == 10 && answer[0] == 5 ? static_cast<unsigned char>(answer[1]) : -1;
}

class PageProxyRequests : public testing::Test {
 protected:
  // 127.0.0.2 stands for the player host: the pages' own, on its port.
  Listener own_{"127.0.0.2"};
  Listener local_{"127.0.0.1"};
  PageProxy proxy_{{"127.0.0.2:" + std::to_string(own_.port)}};

  void SetUp() override {
    ASSERT_EQ(proxy_.error(), "");
    ASSERT_NE(own_.port, 0);
    ASSERT_NE(local_.port, 0);
  }

  // Signs in as WebKit does (or as the program's own looks, under their
  // name) and asks for `name`:`port`.
  int Ask(const Client& client, const std::string& name, std::uint16_t port,
          const std::string& user = "") {
    client.Send(SignIn(user.empty() ? proxy_.user() : user, proxy_.secret()));
    if (client.Receive(4) != Bytes({5, 2, 1, 0})) return -1;
    client.Send(ConnectTo(name, port));
    return Reply(client);
  }
};

TEST_F(PageProxyRequests, AnOwnDestinationIsReachedAndRelayedBothWays) {
  Client client(proxy_.port());
  ASSERT_EQ(Ask(client, "127.0.0.2", own_.port), 0);
  const int served = accept(own_.fd, nullptr, nullptr);
  ASSERT_GE(served, 0);
  client.Send("GET / HTTP/1.1\r\n\r\n");
  char request[18];
  ASSERT_EQ(recv(served, request, sizeof request, MSG_WAITALL), 18);
  ASSERT_EQ(send(served, "pong", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(client.Receive(4), "pong");
  // The destination's end is passed on.
  close(served);
  EXPECT_TRUE(client.Closed());
}

TEST_F(PageProxyRequests, TheViewersOwnAddressesAreRefusedByAddressAndByName) {
  for (const std::string& name :
       {std::string("127.0.0.1"), std::string("localhost"), std::string("LocalHost")}) {
    Client client(proxy_.port());
    EXPECT_EQ(Ask(client, name, local_.port), 2) << name;  // not allowed
    EXPECT_TRUE(client.Closed()) << name;
    EXPECT_FALSE(local_.Pending()) << name;
  }
  // An address written out, IPv4 and IPv4 in IPv6.
  for (const std::string& request :
       {Bytes({5, 1, 0, 1, 127, 0, 0, 1, local_.port >> 8, local_.port & 255}),
        Bytes({5,
               1,
               0,
               4,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               0xff,
               0xff,
               127,
               0,
               0,
               1,
               local_.port >> 8,
               local_.port & 255})}) {
    Client client(proxy_.port());
    client.Send(SignIn(proxy_.user(), proxy_.secret()));
    ASSERT_EQ(client.Receive(4), Bytes({5, 2, 1, 0}));
    client.Send(request);
    EXPECT_EQ(Reply(client), 2);
    EXPECT_FALSE(local_.Pending());
  }
}

TEST_F(PageProxyRequests, WhatIsNotARequestOfTheProgramsOwnGetsNothing) {
  struct Case {
    const char* what;
    std::string sent;
    std::string answer;  // before the proxy closes the connection
  };
  const std::string long_name(255, 'a');
  for (const Case& c : {
           Case{"plain HTTP", "GET http://127.0.0.2/ HTTP/1.1\r\nHost: x\r\n\r\n", ""},
           Case{"no sign-in offered", Bytes({5, 1, 0}), Bytes({5, 0xff})},
           Case{"a wrong secret", SignIn(proxy_.user(), std::string(32, '0')), Bytes({5, 2, 1, 1})},
           Case{"a wrong user", SignIn("someone", proxy_.secret()), Bytes({5, 2, 1, 1})},
           Case{"no secret", SignIn(proxy_.user(), ""), Bytes({5, 2, 1, 1})},
           Case{"a BIND request",
                SignIn(proxy_.user(), proxy_.secret()) + Bytes({5, 2, 0, 1, 127, 0, 0, 2, 0, 80}),
                Bytes({5, 2, 1, 0}) + Bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
           Case{"an unknown address type",
                SignIn(proxy_.user(), proxy_.secret()) + Bytes({5, 1, 0, 9, 0, 0}),
                Bytes({5, 2, 1, 0}) + Bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0})},
           Case{"a name of control bytes",
                SignIn(proxy_.user(), proxy_.secret()) + ConnectTo(std::string("a\0b\n", 4), 80),
                Bytes({5, 2, 1, 0}) + Bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0})},
           Case{"an oversize name",
                SignIn(proxy_.user(), proxy_.secret()) + ConnectTo(long_name, 80),
                Bytes({5, 2, 1, 0}) + Bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0})},
       }) {
    Client client(proxy_.port());
    client.Send(c.sent);
    EXPECT_EQ(client.Receive(c.answer.size()), c.answer) << c.what;
    EXPECT_TRUE(client.Closed()) << c.what;
    EXPECT_FALSE(own_.Pending()) << c.what;
  }
  // And the proxy serves on.
  Client client(proxy_.port());
  EXPECT_EQ(Ask(client, "127.0.0.2", own_.port), 0);
}

TEST_F(PageProxyRequests, AClosedOwnPortIsRefusedAsAConnection) {
  // The reply WebKit turns into "connection refused" for the notice.
  Listener gone("127.0.0.2");
  const std::uint16_t port = gone.port;
  close(gone.fd);
  gone.fd = -1;
  PageProxy proxy({"127.0.0.2:" + std::to_string(port)});
  Client client(proxy.port());
  client.Send(SignIn(proxy.user(), proxy.secret()));
  ASSERT_EQ(client.Receive(4), Bytes({5, 2, 1, 0}));
  client.Send(ConnectTo("127.0.0.2", port));
  EXPECT_EQ(Reply(client), 5);
}

TEST(PageProxy, AnOwnDestinationIsAHostOnAPort) {
  struct Case {
    const char* given;
    std::uint16_t default_port;
    OwnDestination destination;
  };
  for (const Case& c : {
           Case{"127.0.0.1:8021", 80, {"127.0.0.1", 8021}},
           Case{"tv.example", 80, {"tv.example", 80}},
           Case{"tv.example", 5021, {"tv.example", 5021}},
           Case{"[::1]:8021", 80, {"::1", 8021}},
           Case{"[fe80::1]", 80, {"fe80::1", 80}},
           Case{"fe80::1", 5021, {"fe80::1", 5021}},
           Case{"tv.example:0", 80, {"tv.example", 80}},
           Case{"tv.example:65536", 80, {"tv.example", 80}},
           Case{"tv.example:80x", 80, {"tv.example", 80}},
       }) {
    EXPECT_EQ(DestinationOf(c.given, c.default_port), c.destination) << c.given;
  }
}

TEST_F(PageProxyRequests, AnOwnHostsOtherPortsAreJudgedAsAnyAddresss) {
  // The player host's address on another port: a local service there.
  Listener other("127.0.0.2");
  for (const std::string& name : {std::string("127.0.0.2"), std::string("::ffff:127.0.0.2")}) {
    Client client(proxy_.port());
    EXPECT_EQ(Ask(client, name, other.port), 2) << name;
    EXPECT_FALSE(other.Pending()) << name;
  }
  // A name of that address, the streaming server on the stream's port.
  PageProxy proxy({"localhost:" + std::to_string(own_.port)});
  Listener loopback_other("127.0.0.1");
  Client client(proxy.port());
  client.Send(SignIn(proxy.user(), proxy.secret()));
  ASSERT_EQ(client.Receive(4), Bytes({5, 2, 1, 0}));
  client.Send(ConnectTo("127.0.0.1", loopback_other.port));
  EXPECT_EQ(Reply(client), 2);
  EXPECT_FALSE(loopback_other.Pending());
  // A name whose answer is all local reaches it on its own port.
  PageProxy by_name({"localhost:" + std::to_string(local_.port)});
  Client named(by_name.port());
  named.Send(SignIn(by_name.user(), by_name.secret()));
  ASSERT_EQ(named.Receive(4), Bytes({5, 2, 1, 0}));
  named.Send(ConnectTo("127.0.0.1", local_.port));
  EXPECT_EQ(Reply(named), 0);
}

TEST_F(PageProxyRequests, APagesConnectionsEndWithItAndTheProgramsLooksDoNot) {
  Client page(proxy_.port()), look(proxy_.port());
  ASSERT_EQ(Ask(page, "127.0.0.2", own_.port), 0);
  ASSERT_EQ(Ask(look, "127.0.0.2", own_.port, "velnara-looks"), 0);
  const int served_page = accept(own_.fd, nullptr, nullptr);
  const int served_look = accept(own_.fd, nullptr, nullptr);
  ASSERT_GE(served_page, 0);
  ASSERT_GE(served_look, 0);
  proxy_.NewPage();
  EXPECT_TRUE(page.Closed());
  // The look goes on, both ways.
  look.Send("ping");
  char got[4];
  EXPECT_EQ(recv(served_look, got, sizeof got, MSG_WAITALL), 4);
  ASSERT_EQ(send(served_look, "pong", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(look.Receive(4), "pong");
  close(served_page);
  close(served_look);
  // And the next page connects as ever.
  Client next(proxy_.port());
  EXPECT_EQ(Ask(next, "127.0.0.2", own_.port), 0);
}

TEST_F(PageProxyRequests, APagePastItsShareIsRefusedAndTheNextPageIsNot) {
  std::vector<std::unique_ptr<Client>> held;
  for (unsigned i = 0; i < PageProxy::kPageConnections; ++i) {
    held.push_back(std::make_unique<Client>(proxy_.port()));
    ASSERT_EQ(Ask(*held.back(), "127.0.0.2", own_.port), 0) << i;
    const int served = accept(own_.fd, nullptr, nullptr);
    ASSERT_GE(served, 0);
    close(served);
  }
  EXPECT_FALSE(proxy_.page_over_budget());
  Client one_more(proxy_.port());
  EXPECT_EQ(Ask(one_more, "127.0.0.2", own_.port), 1);  // general failure
  EXPECT_TRUE(proxy_.page_over_budget());
  // The program's own looks have a share of their own.
  Client look(proxy_.port());
  EXPECT_EQ(Ask(look, "127.0.0.2", own_.port, "velnara-looks"), 0);
  proxy_.NewPage();
  EXPECT_FALSE(proxy_.page_over_budget());
  Client next(proxy_.port());
  EXPECT_EQ(Ask(next, "127.0.0.2", own_.port), 0);
}

}  // namespace
}  // namespace velnara::ui

/*
 * Checks which address forms are taken, what an opened socket reports, the texts of its errors and
 * how many connections wait on it untaken. The tests open real sockets on port 0, so that they
 * never depend on a fixed port being free. Each socket opened belongs to the test, which closes
 * it.
 */
#include "cmd/watch/io/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace emu {
namespace {

TEST(ListenAddressValid, TakesAHostOrNothingAColonAndAPort) {
  struct Case {
    std::string address;
    bool valid;
  };
  // The split is at the last colon: "::1:9464" leaves the host "::1", refused for its colons
  // without brackets, while "[pbx-01]" fails as brackets may hold only an IPv6 address. "123456"
  // is refused by its length before it is converted.
  const Case cases[] = {
      {"127.0.0.1:9464", true},    {"[::1]:9464", true},       {":9464", true},
      {"localhost:0", true},       {"0.0.0.0:65535", true},    {"9464", false},
      {"127.0.0.1:", false},       {"127.0.0.1:9464s", false}, {"127.0.0.1:65536", false},
      {"127.0.0.1:123456", false}, {"[::1:9464", false},       {"::1:9464", false},
      {"[pbx-01]:9464", false},    {"a host:9464", false},     {"host/x:9464", false},
  };
  for (const Case& c : cases) EXPECT_EQ(listenAddressValid(c.address), c.valid) << c.address;
}

// The socket's port is the one the kernel picked for port 0, and the URL's
// host is -listen's, or the any-address of the family bound for every
// address.
TEST(OpenListeningSocket, GivesThePortBoundAndTheHostOfThePagesURL) {
  struct Case {
    std::string address;
    // ":0" has two right answers, as the family bound depends on whether the host has IPv6.
    std::vector<std::string> hosts;  // any of them
  };
  const Case cases[] = {
      {"127.0.0.1:0", {"127.0.0.1"}},
      {"localhost:0", {"localhost"}},
      {":0", {"[::]", "0.0.0.0"}},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<ListeningSocket> socket = openListeningSocket(c.address, error);
    ASSERT_TRUE(socket.has_value()) << c.address << ": " << error;
    EXPECT_GE(socket->fd, 0) << c.address;
    EXPECT_GT(socket->port, 0) << c.address;
    EXPECT_NE(std::find(c.hosts.begin(), c.hosts.end(), socket->host), c.hosts.end())
        << c.address << ": " << socket->host;
    close(socket->fd);
  }
}

TEST(OpenListeningSocket, SaysWhyInTheWatchersWords) {
  std::string error;
  // Held open through the loop, so that its port is really in use when the first case asks for it.
  std::optional<ListeningSocket> taken = openListeningSocket("127.0.0.1:0", error);
  ASSERT_TRUE(taken.has_value()) << error;
  struct Case {
    std::string address;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(taken->port), "адрес уже занят"},
      {"9464", "адрес 9464 не вида host:port, [v6]:port или :port"},
      {"no-such-host.invalid:9464", "не найден адрес no-such-host.invalid"},
  };
  for (const Case& c : cases) {
    // Cleared so that a text left by the case before cannot pass for this one's.
    error.clear();
    EXPECT_FALSE(openListeningSocket(c.address, error).has_value()) << c.address;
    EXPECT_EQ(error, c.error) << c.address;
  }
  close(taken->fd);
}

// A burst of a thousand connections, none of them taken yet, is held by
// the kernel at once: none waits to have its connection tried again.
TEST(OpenListeningSocket, HoldsABurstOfConnectionsBeforeTheyAreTaken) {
  std::string error;
  std::optional<ListeningSocket> socket = openListeningSocket("127.0.0.1:0", error);
  ASSERT_TRUE(socket) << error;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(socket->port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> burst;
  for (int i = 0; i < 1000; ++i) {
    // Non-blocking, so that all the connections are started without waiting for any; how each one
    // ended is read below.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << i;
    burst.push_back({fd, POLLOUT, 0});
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // One deadline for the whole burst, kept under a second: a connection the kernel dropped would
  // be tried again only after about a second, and so would miss it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  std::size_t connected = 0;
  for (pollfd& p : burst) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    int failure = 0;
    socklen_t length = sizeof failure;
    // A negative timeout would make poll wait without end, so time already spent counts as 0. A
    // failed connection also ends the poll, so SO_ERROR tells it from one made.
    if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) == 1 &&
        getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0) {
      ++connected;
    }
  }
  EXPECT_EQ(connected, burst.size());
  for (const pollfd& p : burst) close(p.fd);
  close(socket->fd);
}

}  // namespace
}  // namespace emu

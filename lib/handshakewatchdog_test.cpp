#include "lib/handshakewatchdog.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace emu {
namespace {

constexpr Duration kLimit = 2500 * kMillisecond;

std::vector<int> fdsOf(const std::vector<SocketSighting>& sockets) {
  std::vector<int> fds;
  for (const SocketSighting& s : sockets) fds.push_back(s.fd);
  return fds;
}

TEST(HandshakeTimer, GivesUpOnlySocketsOlderThanTheLimitThatAreNotSpared) {
  const SocketSighting inherited{3, 100, 5000};
  const SocketSighting handshake{7, 200, 41000};
  const SocketSighting established{8, 300, 42000};
  HandshakeTimer timer(kLimit, {inherited});

  EXPECT_TRUE(timer.sweep({inherited, handshake, established}, 0).empty());
  EXPECT_TRUE(timer.timing());
  timer.spare(42000);
  EXPECT_TRUE(timer.sweep({inherited, handshake, established}, kLimit).empty())
      << "given up at the limit, not past it";
  EXPECT_EQ(fdsOf(timer.sweep({inherited, handshake, established}, kLimit + 1)),
            std::vector<int>{7});
  // With the handshake gone only the spared and the inherited socket are
  // left: nothing is timed.
  EXPECT_TRUE(timer.sweep({inherited, established}, 10 * kLimit).empty());
  EXPECT_FALSE(timer.timing());
}

TEST(HandshakeTimer, ANewSocketOnAnOldFdIsTimedAfresh) {
  HandshakeTimer timer(kLimit, {});
  timer.sweep({{7, 200, 41000}}, 0);
  // The client closed the first attempt and opened the next on the same fd.
  EXPECT_TRUE(timer.sweep({{7, 201, 41001}}, 2 * kSecond).empty());
  EXPECT_TRUE(timer.sweep({{7, 201, 41001}}, 4 * kSecond).empty());
  EXPECT_EQ(timer.sweep({{7, 201, 41001}}, 5 * kSecond).size(), 1u);
}

TEST(ClientSockets, SeesConnectingAndConnectedTCPSocketsButNoListener) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

  std::vector<int> seen = fdsOf(clientSockets());
  EXPECT_NE(std::find(seen.begin(), seen.end(), client), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), listener), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), datagram), seen.end());

  // Shut down, the socket reads end of file: what the client sees as a
  // failed attempt.
  for (const SocketSighting& s : clientSockets()) {
    if (s.fd == client) shutDownSocket(s);
  }
  char byte;
  EXPECT_EQ(recv(client, &byte, 1, 0), 0);
  close(datagram);
  close(client);
  close(listener);
}

}  // namespace
}  // namespace emu

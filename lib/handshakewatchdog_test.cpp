/*
 * Checks the watchdog in three layers. The timer's tests hand it made-up sightings and times, so
 * they open no socket and wait for nothing. The socket search and the shutdown are then run on
 * real loopback connections, and last the watchdog runs on its own thread in real time. The silent
 * server is a listener that never accepts: the kernel completes the connections in its backlog,
 * and no byte ever arrives on them.
 */
#include "lib/handshakewatchdog.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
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

TEST(HandshakeTimer, GivesUpOnlySocketsToAServerOlderThanTheLimitThatAreNotSpared) {
  const SocketSighting inherited{3, 100, 5000, true};
  const SocketSighting handshake{7, 200, 41000, true};
  const SocketSighting established{8, 300, 42000, true};
  const SocketSighting elsewhere{9, 400, 43000, false};  // its peer is no server
  HandshakeTimer timer(kLimit, {inherited});
  const std::vector<SocketSighting> all{inherited, handshake, established, elsewhere};

  // The sweep at 0 only starts the clocks; the ages in the later sweeps count from it.
  EXPECT_TRUE(timer.sweep(all, 0).empty());
  timer.spare(300);
  EXPECT_TRUE(timer.sweep(all, kLimit).empty()) << "given up at the limit, not past it";
  // One unit past the limit, fd 9 is as old as fd 7 but is held back by its `toServer` being
  // false.
  EXPECT_EQ(fdsOf(timer.sweep(all, kLimit + 1)), std::vector<int>{7});
  EXPECT_TRUE(timer.sweep({inherited, established, elsewhere}, 10 * kLimit).empty());
}

TEST(HandshakeTimer, ASocketIsTimedFromItsFirstSightingBeforeItsPeerIsKnown) {
  HandshakeTimer timer(kLimit, {});
  timer.sweep({{7, 200, 41000, false}}, 0);  // the TCP connect is under way
  // Had the clock started only when the peer became known, the age here would be 0 instead of
  // kLimit + 1.
  EXPECT_EQ(timer.sweep({{7, 200, 41000, true}}, kLimit + 1).size(), 1u);
}

TEST(HandshakeTimer, ANewSocketOnAnOldFdOrTheSparedPortIsTimedAfresh) {
  HandshakeTimer timer(kLimit, {});
  timer.spare(150);
  timer.sweep({{7, 200, 41000, true}}, 0);
  // The client closed the first attempt and opened the next on the same fd,
  // and the local port of the established connection came round again: the
  // inode tells them apart.
  EXPECT_TRUE(timer.sweep({{7, 201, 41000, true}}, 2 * kSecond).empty());
  // Inode 201 is 2 s old here, under the 2.5 s limit; with the clock of inode 200 it would be 4 s
  // old and given up. At 5 s its own age is 3 s.
  EXPECT_TRUE(timer.sweep({{7, 201, 41000, true}}, 4 * kSecond).empty());
  EXPECT_EQ(timer.sweep({{7, 201, 41000, true}}, 5 * kSecond).size(), 1u);
}

TEST(HandshakeTimer, ForgettingStartsEveryClockAgain) {
  HandshakeTimer timer(kLimit, {});
  timer.sweep({{7, 200, 41000, true}}, 0);
  timer.forget();
  EXPECT_TRUE(timer.sweep({{7, 200, 41000, true}}, 2 * kSecond).empty());
  // This sweep is the telling one: the clock restarted at 2 s gives an age of 2 s, while the
  // forgotten one would give 4 s, past the limit.
  EXPECT_TRUE(timer.sweep({{7, 200, 41000, true}}, 4 * kSecond).empty());
}

// A listener on a loopback port of its own, and sockets connected to it.
class Listener {
 public:
  Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one, which getsockname reads back
    // below.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t size = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd_); }
  int fd() const { return fd_; }
  int port() const { return port_; }
  // The caller owns the returned descriptor and must close it.
  int connectOne() const {
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return client;
  }

 private:
  int fd_;
  int port_ = 0;
};

int localPort(int fd) {
  sockaddr_in addr{};
  socklen_t size = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  return ntohs(addr.sin_port);
}

// Whether the socket reads end of file within the time: what the client
// sees of a socket the watchdog shut down.
bool endsWithin(int fd, int millis) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, millis) != 1) return false;
  char byte;
  // Only an end of file gives 0: a byte received gives 1 and an error -1, so both count as not
  // ended.
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(ClientSockets, SeesConnectedTCPSocketsAndTheirPeersButNoListener) {
  Listener server;
  Listener other;
  int toServer = server.connectOne();
  int toOther = other.connectOne();
  int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ServerAddresses servers({{"localhost", server.port()}});
  servers.resolve();

  std::vector<SocketSighting> seen = clientSockets(servers);
  auto find = [&](int fd) {
    return std::find_if(seen.begin(), seen.end(),
                        [&](const SocketSighting& s) { return s.fd == fd; });
  };
  // An assertion that ends the test, since the next line dereferences the iterator.
  ASSERT_NE(find(toServer), seen.end());
  EXPECT_TRUE(find(toServer)->toServer);
  ASSERT_NE(find(toOther), seen.end());
  EXPECT_FALSE(find(toOther)->toServer);
  EXPECT_EQ(find(server.fd()), seen.end());
  EXPECT_EQ(find(datagram), seen.end());

  shutDownSocket(*find(toServer));
  EXPECT_TRUE(endsWithin(toServer, 0));
  close(datagram);
  close(toOther);
  close(toServer);
}

// The watchdog itself, on its thread: 2.5 s of a silent handshake.
TEST(HandshakeWatchdog, ShutsDownOnlyTheOverdueSocketsToTheServersAndSparesTheEstablished) {
  Listener server;
  Listener other;
  // Must be opened before the watchdog is constructed, which is when it records the sockets to
  // leave alone.
  int inherited = server.connectOne();
  HandshakeWatchdog watchdog({{"127.0.0.1", server.port()}});
  int established = server.connectOne();
  int toOther = other.connectOne();
  // Spared before sweeping starts; otherwise this socket, also connected to the server, would be
  // timed like the handshake.
  watchdog.established(localPort(established));
  watchdog.expectHandshake();
  int handshake = server.connectOne();

  EXPECT_FALSE(endsWithin(handshake, 2300)) << "given up before the limit";
  // Both waits together reach 3.3 s, which leaves room beyond the 2.5 s limit for the 50 ms
  // between sweeps, both at the first sighting and at the last.
  EXPECT_TRUE(endsWithin(handshake, 1000)) << "not given up after the limit";
  EXPECT_EQ(watchdog.givenUp(), 1);
  EXPECT_FALSE(endsWithin(established, 0));
  EXPECT_FALSE(endsWithin(toOther, 0));
  EXPECT_FALSE(endsWithin(inherited, 0));

  // Once a connection is established, nothing more is swept.
  int next = server.connectOne();
  watchdog.established(localPort(next));
  int late = server.connectOne();
  // Waits longer than the limit, so a sweep still running would have shut this socket down by now.
  EXPECT_FALSE(endsWithin(late, 2800));
  watchdog.stop();
  watchdog.expectHandshake();  // a late callback's call does nothing
  for (int fd : {inherited, established, toOther, handshake, next, late}) close(fd);
}

}  // namespace
}  // namespace emu

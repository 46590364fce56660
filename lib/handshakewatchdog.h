// Gives up NATS connections whose handshake has not finished in time.
//
// This version of the client (libnats 3.4.1) does put a deadline on the
// whole connect, its 2 s connect timeout, but it looks at the deadline only
// when bytes arrive: a PONG that comes after it fails the attempt with a
// protocol error ("nats: protocol error"), and a server that greets and then
// sends nothing more is waited on for good. It waits holding the
// connection's lock, so such a server freezes the connect at start-up and,
// at a reconnection, every call on the connection, close included. The only
// way to make the client give that attempt up is to make its read fail, and
// shutting the socket down from another thread does that: the client then
// goes on to the next server, or tries again later, as after any failed
// attempt.
//
// The watchdog cannot ask the client which socket is in a handshake (that
// takes the very lock the handshake holds), so it looks at the process's own
// TCP sockets and times those whose peer is one of the servers' addresses,
// each from the sweep that first sees it. It sweeps only while no
// connection is established: the owner says when one is lost (sweeping
// starts) and when one is established, naming its socket (sweeping ends,
// and that socket is spared for good). Sockets open when the watchdog
// starts are never touched: one inherited from the parent could lead to the
// same server, and its shutdown would cut the parent's own connection.

#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/duration.h"
#include "lib/natsteardown.h"
#include "lib/natsurl.h"

namespace emu {

// One TCP socket of the process, as a sweep sees it.
struct SocketSighting {
  int fd;
  std::uint64_t inode;  // tells a socket from a later one on the same fd
  int localPort;        // 0 before the socket is bound
  bool toServer;        // its peer is one of the servers' addresses
};

// The timing of the sockets from sweep to sweep, apart from the sweeping.
class HandshakeTimer {
 public:
  // `inherited`: sockets that are never timed.
  HandshakeTimer(Duration limit, const std::vector<SocketSighting>& inherited);

  // Takes one sweep's sockets; returns those to shut down: sockets to a
  // server first seen more than the limit ago. A socket is timed from its
  // first sighting even while its peer is not known yet (a TCP connect in
  // progress has none). Sockets not seen again are forgotten.
  std::vector<SocketSighting> sweep(const std::vector<SocketSighting>& sockets, Duration now);

  // The socket with this inode is the established connection.
  void spare(std::uint64_t inode) { spared_ = inode; }
  // Forgets every sighting: the next sweep times each socket afresh.
  void forget() { firstSeen_.clear(); }

 private:
  Duration limit_;
  std::uint64_t spared_ = 0;
  std::map<std::uint64_t, Duration> firstSeen_;  // by inode
  std::set<std::uint64_t> inherited_;            // by inode
};

// The addresses the servers of a list resolve to, with their ports.
class ServerAddresses {
 public:
  ServerAddresses() = default;
  explicit ServerAddresses(std::vector<ServerEndpoint> servers) : servers_(std::move(servers)) {}

  // Looks the host names up again (they may have moved since the last
  // time); may block as long as the resolver does.
  void resolve();
  // Whether the socket's peer is one of the addresses.
  bool isPeerOf(int fd) const;

 private:
  std::vector<ServerEndpoint> servers_;
  std::vector<sockaddr_storage> addresses_;
};

// Sweeps the process's sockets on a thread of its own, every 50 ms while no
// connection is established and never while one is, so that a process
// whose connection is up costs nothing.
class HandshakeWatchdog {
 public:
  // Attempts are given up this long after the sweep that first sees their
  // socket: the client's 2 s connect timeout and a margin, as a close is.
  static constexpr Duration kLimit =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kCloseDeadline).count();
  static constexpr std::chrono::milliseconds kSweepPeriod{50};

  // Starts watching the sockets to `servers`; sockets open at this moment
  // are left alone. It sweeps only once told that a handshake may start.
  explicit HandshakeWatchdog(std::vector<ServerEndpoint> servers);
  // Stops (see stop()).
  ~HandshakeWatchdog();
  HandshakeWatchdog(const HandshakeWatchdog&) = delete;
  HandshakeWatchdog& operator=(const HandshakeWatchdog&) = delete;

  // No connection is established (it was lost, or the first is about to be
  // made): sweep until one is.
  void expectHandshake();
  // The connection whose socket has this local port is established: it is
  // spared, and sweeping stops.
  void established(int localPort);
  // Ends the sweeping for good and waits for the thread. Calls made after
  // it do nothing, so that a late callback of the client may still make
  // them.
  void stop();

  // How many handshakes it has given up so far.
  int givenUp() const { return givenUp_.load(); }

 private:
  void run();
  // Waits until there is a sweep to make; false once stopped.
  bool waitForSweep();

  std::mutex mu_;
  std::condition_variable changed_;
  bool stop_ = false;        // guarded by mu_
  bool sweeping_ = false;    // guarded by mu_
  bool resolveDue_ = false;  // guarded by mu_: a new outage, look the names up again
  HandshakeTimer timer_;     // guarded by mu_
  ServerAddresses servers_;  // the watchdog thread's own
  std::atomic<int> givenUp_{0};
  std::thread thread_;
};

// The process's TCP sockets that are neither listeners nor fd 0, 1 and 2;
// `toServer` is set for those whose peer is one of `servers`.
std::vector<SocketSighting> clientSockets(const ServerAddresses& servers);

// Shuts the socket down if the fd still refers to it.
void shutDownSocket(const SocketSighting& socket);

}  // namespace emu

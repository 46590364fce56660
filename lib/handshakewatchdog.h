// Gives up NATS connections whose handshake has not finished in time.
//
// This version of the client (libnats 3.4.1) puts no deadline on the PONG it
// waits for after CONNECT, and it waits holding the connection's lock: a
// server that greets and then never answers freezes the connect at start-up
// and, at a reconnection, every call on the connection, close included. The
// only way to make the client give such an attempt up is to make its read
// fail, and shutting the socket down from another thread does that: the
// client then goes on to the next server, or tries again later, as after any
// failed attempt.
//
// The watchdog cannot ask the client which socket is in a handshake (that
// takes the very lock the handshake holds), so it looks at the process's own
// sockets: every TCP socket that is not a listener, not fd 0, 1 or 2 and
// not already open when the watchdog starts (one inherited from the parent,
// whose shutdown would cut the parent's own connection) is taken for the
// client's, since the programs that use this open no others. Each is timed from the sweep that first sees it; the one the client says
// is its established connection is spared; any other older than the limit
// is shut down.

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/duration.h"

namespace emu {

// One TCP socket of the process, as a sweep sees it.
struct SocketSighting {
  int fd;
  std::uint64_t inode;  // tells a socket from a later one on the same fd
  int localPort;        // 0 before the socket is bound
};

// The timing of the sockets from sweep to sweep, apart from the sweeping.
class HandshakeTimer {
 public:
  // `inherited`: sockets that are never timed.
  HandshakeTimer(Duration limit, const std::vector<SocketSighting>& inherited);

  // Takes one sweep's sockets; returns those to shut down. Sockets not seen
  // again are forgotten.
  std::vector<SocketSighting> sweep(const std::vector<SocketSighting>& sockets, Duration now);

  // The socket on this local port is the established connection.
  void spare(int localPort) { sparedPort_ = localPort; }
  // Whether the last sweep timed a socket that is not spared.
  bool timing() const { return timing_; }

 private:
  Duration limit_;
  int sparedPort_ = 0;
  bool timing_ = false;
  std::map<std::uint64_t, Duration> firstSeen_;  // by inode
  std::set<std::uint64_t> inherited_;             // by inode
};

// Sweeps the process's sockets on a thread of its own: every 100 ms while it
// times a socket or was told a handshake may start, every second otherwise,
// so that a process whose connection is up costs next to nothing.
class HandshakeWatchdog {
 public:
  // Attempts are given up this long after the sweep that first sees their
  // socket: the client's 2 s connect timeout and a margin.
  static constexpr Duration kLimit = 2500 * kMillisecond;

  // Starts watching; sockets open at this moment are left alone.
  // `startedTiming` is called on the watchdog's thread when a sweep finds a
  // socket to time while none was timed before.
  explicit HandshakeWatchdog(std::function<void()> startedTiming);
  ~HandshakeWatchdog();
  HandshakeWatchdog(const HandshakeWatchdog&) = delete;
  HandshakeWatchdog& operator=(const HandshakeWatchdog&) = delete;

  // Called with the local port of the connection once the client reports it
  // connected.
  void spare(int localPort);
  // A handshake may start now (the connection was lost): sweep often.
  void expectHandshake();
  // Whether some socket is being timed: the owner of the connection then
  // asks the client whether it is connected, and spares it if so.
  bool timing() const { return timing_.load(); }
  // How many handshakes it has given up so far.
  int givenUp() const { return givenUp_.load(); }

 private:
  void run();

  std::function<void()> startedTiming_;
  std::mutex mu_;
  std::condition_variable stopped_;
  bool stop_ = false;          // guarded by mu_
  Duration sweepOftenUntil_ = 0;  // guarded by mu_
  HandshakeTimer timer_;       // guarded by mu_
  std::atomic<bool> timing_{true};
  std::atomic<int> givenUp_{0};
  std::thread thread_;
};

// The process's TCP sockets that are neither listeners nor fd 0, 1 and 2.
std::vector<SocketSighting> clientSockets();

// Shuts the socket down if the fd still refers to it.
void shutDownSocket(const SocketSighting& socket);

}  // namespace emu

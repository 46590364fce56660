// A real nats-server on a free loopback port, started from a config file the
// test writes, which the test can kill, restart on the same port, or freeze.

#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace emu::testing {

// 127.0.0.1:port as a socket address.
sockaddr_in loopbackAddress(int port);

// A loopback TCP port nobody listens on at the moment of asking.
int freeLoopbackPort();

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitListening(int port, std::chrono::milliseconds timeout);

// The body of one GET on a server's monitoring port; empty when the server
// does not answer within two seconds.
std::string monitor(int port, const std::string& path);

class NatsServer {
 public:
  // `extraConfig` is appended to the config after the listen line, e.g. an
  // authorization or cluster block.
  explicit NatsServer(std::string extraConfig = "", int port = 0);
  ~NatsServer();

  int port() const { return port_; }
  std::string url() const;  // nats://127.0.0.1:<port>

  void start();
  void kill();  // SIGKILL: the server keeps nothing and says goodbye to no one
  void freeze();  // SIGSTOP: the socket stays open, nothing is read (returns once stopped)
  void thaw();
  bool running() const { return process_ != nullptr; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }

 private:
  int port_;
  std::string configPath_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace emu::testing

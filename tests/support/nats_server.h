// A real nats-server on a free loopback port, started from a config file the
// test writes, which the test can kill, restart on the same port, or freeze.
// With JetStream on, it keeps its streams in files of its own directory,
// which outlive a kill and a restart, and go with the server object.

#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace emu::testing {

enum class JetStream { kOff, kOn };

class NatsServer {
 public:
  // `extraConfig` is appended to the config after the listen line, e.g. an
  // authorization or cluster block.
  explicit NatsServer(std::string extraConfig = "", int port = 0,
                      JetStream jetStream = JetStream::kOff);
  ~NatsServer();

  int port() const { return port_; }
  std::string url() const;  // nats://127.0.0.1:<port>

  void start();
  void kill();    // SIGKILL: the server keeps nothing and says goodbye to no one
  void freeze();  // SIGSTOP: the socket stays open, nothing is read (returns once stopped)
  void thaw();
  bool running() const { return process_ != nullptr; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }

 private:
  int port_;
  std::string dir_;
  std::string configPath_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace emu::testing

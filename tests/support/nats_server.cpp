#include "tests/support/nats_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "tests/support/loopback.h"
#include "tests/support/process_status.h"

namespace emu::testing {

NatsServer::NatsServer(std::string extraConfig, int port)
    : port_(port != 0 ? port : freeLoopbackPort()) {
  char dir[] = "/tmp/emulator-nats-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
  configPath_ = std::string(dir) + "/server.conf";
  std::ofstream(configPath_) << "listen: 127.0.0.1:" << port_ << "\n" << extraConfig << "\n";
  start();
}

NatsServer::~NatsServer() {
  if (process_) thaw();
  process_.reset();
  std::remove(configPath_.c_str());
  rmdir(configPath_.substr(0, configPath_.rfind('/')).c_str());
}

std::string NatsServer::url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

void NatsServer::start() {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{NATS_SERVER_BINARY, "-c", configPath_});
  if (!waitListening(port_, 10s)) throw std::runtime_error("nats-server did not start");
}

void NatsServer::kill() {
  if (!process_) return;
  process_->signal(SIGKILL);
  process_->wait(10s);
  process_.reset();
}

void NatsServer::freeze() {
  if (!process_) return;
  process_->signal(SIGSTOP);
  // The stop reaches the server's threads a moment later; from the return
  // on, callers count on a server that reads nothing.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!allThreadsStopped(process_->pid()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

void NatsServer::thaw() {
  if (process_) process_->signal(SIGCONT);
}

}  // namespace emu::testing

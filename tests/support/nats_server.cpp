/*
 * Runs a nats-server child process from a config file that the constructor writes once, into a
 * fresh temporary directory. The other methods act on that process with signals, and a null
 * process_ means that none is running. Port and config path stay the same for the object's life,
 * so start after kill brings the server back at the same url.
 */
#include "tests/support/nats_server.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/loopback.h"
#include "tests/support/process_status.h"

namespace emu::testing {

NatsServer::NatsServer(std::string extraConfig, int port, JetStream jetStream)
    : port_(port != 0 ? port : freeLoopbackPort()) {
  char dir[] = "/tmp/emulator-nats-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = dir;
  configPath_ = dir_ + "/server.conf";
  std::ofstream config(configPath_);
  config << "listen: 127.0.0.1:" << port_ << "\n" << extraConfig << "\n";
  if (jetStream == JetStream::kOn) config << "jetstream { store_dir: \"" << dir_ << "/js\" }\n";
  // Closing flushes the text to disk, which must happen before start launches the server that
  // reads it.
  config.close();
  start();
}

NatsServer::~NatsServer() {
  // A stopped process acts on no signal but SIGKILL until it is continued, so a frozen server is
  // woken before its ChildProcess is destroyed.
  if (process_) thaw();
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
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

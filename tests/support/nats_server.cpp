#include "tests/support/nats_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace emu::testing {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

std::string monitor(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr = loopbackAddress(port);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[65536];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
        response.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  close(fd);
  std::size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

namespace {

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopbackAddress(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Whether every thread of the process has stopped (state "T" in /proc).
bool allThreadsStopped(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return false;
  for (const auto& task : tasks) {
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    std::size_t end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') return false;
  }
  return true;
}

// Ports handed out below the kernel's ephemeral range, so that no client
// socket of a parallel test can take a port while its server is down
// between a kill and a restart. Each test process starts at its own offset.
constexpr int kFirstTestPort = 20000;
constexpr int kTestPorts = 12000;

bool bindable(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = loopbackAddress(port);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

int freeLoopbackPort() {
  static int next = static_cast<int>(getpid() * 97 % kTestPorts);
  for (int tries = 0; tries < kTestPorts; ++tries) {
    int port = kFirstTestPort + next;
    next = (next + 1) % kTestPorts;
    if (bindable(port) && !accepts(port)) return port;
  }
  throw std::runtime_error("no free loopback port");
}

bool waitListening(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!accepts(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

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

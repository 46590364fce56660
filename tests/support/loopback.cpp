#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace emu::testing {

using namespace std::chrono_literals;

sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

namespace {

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopbackAddress(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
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

// The offsets of parallel test processes can still meet, and a port whose
// server a test has killed looks free to every other process until the test
// starts the server again. So a port handed out is also claimed across
// processes: a lock on a file named after it, held until the process ends
// (the descriptor is never closed; the kernel drops the lock at exit, so no
// claim outlives a crashed test).
bool claimForThisProcess(int port) {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/emulator-test-ports";
    mkdir(path.c_str(), 0700);
    return path;
  }();
  std::string path = dir + "/" + std::to_string(port);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no place for claims: the offsets alone keep tests apart
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;
}

}  // namespace

int freeLoopbackPort() {
  static int next = static_cast<int>(getpid() * 97 % kTestPorts);
  for (int tries = 0; tries < kTestPorts; ++tries) {
    int port = kFirstTestPort + next;
    next = (next + 1) % kTestPorts;
    if (bindable(port) && !accepts(port) && claimForThisProcess(port)) return port;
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

std::vector<int> distinctFreePorts(std::size_t count) {
  std::vector<int> ports;
  while (ports.size() < count) {
    int port = freeLoopbackPort();
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

bool answerOneCallAndHangUp(int port, std::chrono::milliseconds timeout) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = loopbackAddress(port);
  bool called = false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 4) == 0) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) == 1) {
      int call = accept(fd, nullptr, nullptr);
      called = call >= 0;
      if (called) close(call);
    }
  }
  close(fd);
  return called;
}

}  // namespace emu::testing

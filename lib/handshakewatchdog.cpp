#include "lib/handshakewatchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "lib/ticker.h"

namespace emu {

namespace {

constexpr auto kOftenPeriod = std::chrono::milliseconds(100);
constexpr auto kIdlePeriod = std::chrono::seconds(1);
// How long a hint that a handshake may start keeps the sweeps often.
constexpr Duration kHintLasts = 5 * kSecond;

int socketOption(int fd, int option) {
  int value = -1;
  socklen_t size = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, option, &value, &size) != 0) return -1;
  return value;
}

int localPortOf(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return 0;
}

bool isClientTCPSocket(int fd) {
  int domain = socketOption(fd, SO_DOMAIN);
  return (domain == AF_INET || domain == AF_INET6) && socketOption(fd, SO_TYPE) == SOCK_STREAM &&
         socketOption(fd, SO_ACCEPTCONN) == 0;
}

std::uint64_t socketInode(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
  return st.st_ino;
}

}  // namespace

HandshakeTimer::HandshakeTimer(Duration limit, const std::vector<SocketSighting>& inherited)
    : limit_(limit) {
  for (const SocketSighting& socket : inherited) inherited_.insert(socket.inode);
}

std::vector<SocketSighting> HandshakeTimer::sweep(const std::vector<SocketSighting>& sockets,
                                                  Duration now) {
  std::map<std::uint64_t, Duration> seen;
  std::vector<SocketSighting> overdue;
  timing_ = false;
  for (const SocketSighting& socket : sockets) {
    if (inherited_.count(socket.inode) != 0) continue;
    auto known = firstSeen_.find(socket.inode);
    Duration first = known == firstSeen_.end() ? now : known->second;
    if (sparedPort_ != 0 && socket.localPort == sparedPort_) continue;
    if (now - first > limit_) {
      overdue.push_back(socket);
      continue;
    }
    seen.emplace(socket.inode, first);
    timing_ = true;
  }
  firstSeen_ = std::move(seen);
  return overdue;
}

std::vector<SocketSighting> clientSockets() {
  std::vector<SocketSighting> sockets;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return sockets;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
    std::uint64_t inode = socketInode(static_cast<int>(fd));
    if (inode == 0 || !isClientTCPSocket(static_cast<int>(fd))) continue;
    sockets.push_back({static_cast<int>(fd), inode, localPortOf(static_cast<int>(fd))});
  }
  closedir(dir);
  return sockets;
}

void shutDownSocket(const SocketSighting& socket) {
  // A duplicate holds the socket itself: if the client closed the fd
  // meanwhile and it now names another file, the inode tells, and the
  // shutdown can never reach that other file.
  int copy = fcntl(socket.fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  if (socketInode(copy) == socket.inode) shutdown(copy, SHUT_RDWR);
  ::close(copy);
}

HandshakeWatchdog::HandshakeWatchdog(std::function<void()> startedTiming)
    : startedTiming_(std::move(startedTiming)),
      timer_(kLimit, clientSockets()),
      thread_([this] { run(); }) {}

HandshakeWatchdog::~HandshakeWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
}

void HandshakeWatchdog::spare(int localPort) {
  std::lock_guard<std::mutex> lock(mu_);
  timer_.spare(localPort);
  timing_.store(false);
}

void HandshakeWatchdog::expectHandshake() {
  std::lock_guard<std::mutex> lock(mu_);
  sweepOftenUntil_ = monotonicNow() + kHintLasts;
  stopped_.notify_all();
}

void HandshakeWatchdog::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    bool often = timer_.timing() || monotonicNow() < sweepOftenUntil_;
    Duration hint = sweepOftenUntil_;
    if (stopped_.wait_for(lock, often ? kOftenPeriod : kIdlePeriod,
                          [&] { return stop_ || sweepOftenUntil_ != hint; })) {
      if (stop_) return;
    }
    bool wasTiming = timer_.timing();
    std::vector<SocketSighting> overdue = timer_.sweep(clientSockets(), monotonicNow());
    timing_.store(timer_.timing());
    if (timer_.timing() && !wasTiming && startedTiming_) startedTiming_();
    // Counted first: the client may report the failure as soon as the
    // socket is down.
    givenUp_.fetch_add(static_cast<int>(overdue.size()));
    for (const SocketSighting& socket : overdue) shutDownSocket(socket);
  }
}

}  // namespace emu

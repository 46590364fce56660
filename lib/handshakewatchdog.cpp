#include "lib/handshakewatchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/ticker.h"

#if defined(__SANITIZE_THREAD__)
extern "C" {
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}
#endif

namespace emu {

namespace {

// A sweep looks at sockets that the client's threads open, use and close,
// without any synchronisation with them: by design, since the client holds
// its lock while it is stuck. ThreadSanitizer models each descriptor as a
// memory location and so takes every such look for a race. The looks are
// safe: they only read what the kernel says of the descriptor, and the one
// that acts (the shutdown) acts on a duplicate whose inode was checked, so
// a descriptor closed and reused meanwhile is never touched. Under
// ThreadSanitizer these looks, and nothing else, are kept out of its view.
class ForeignDescriptorLook {
 public:
#if defined(__SANITIZE_THREAD__)
  ForeignDescriptorLook() {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  }
  ~ForeignDescriptorLook() {
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  }
#else
  ForeignDescriptorLook() = default;
#endif
  ForeignDescriptorLook(const ForeignDescriptorLook&) = delete;
  ForeignDescriptorLook& operator=(const ForeignDescriptorLook&) = delete;
};

int socketOption(int fd, int option) {
  int value = -1;
  socklen_t size = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, option, &value, &size) != 0) return -1;
  return value;
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return 0;
}

int localPortOf(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return portOf(address);
}

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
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
  for (const SocketSighting& socket : sockets) {
    if (inherited_.count(socket.inode) != 0 || socket.inode == spared_) continue;
    auto known = firstSeen_.find(socket.inode);
    Duration first = known == firstSeen_.end() ? now : known->second;
    if (socket.toServer && now - first > limit_) {
      overdue.push_back(socket);
      continue;
    }
    seen.emplace(socket.inode, first);
  }
  firstSeen_ = std::move(seen);
  return overdue;
}

void ServerAddresses::resolve() {
  std::vector<sockaddr_storage> found;
  for (const ServerEndpoint& server : servers_) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string port = std::to_string(server.port);
    if (getaddrinfo(server.host.c_str(), port.c_str(), &hints, &list) != 0) continue;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      sockaddr_storage address{};
      std::memcpy(&address, a->ai_addr, a->ai_addrlen);
      found.push_back(address);
    }
    freeaddrinfo(list);
  }
  addresses_ = std::move(found);
}

bool ServerAddresses::isPeerOf(int fd) const {
  if (addresses_.empty()) return false;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
  for (const sockaddr_storage& address : addresses_) {
    if (sameAddress(peer, address)) return true;
  }
  return false;
}

std::vector<SocketSighting> clientSockets(const ServerAddresses& servers) {
  std::vector<SocketSighting> sockets;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return sockets;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number <= STDERR_FILENO || number == own) continue;
    int fd = static_cast<int>(number);
    SocketSighting sighting{fd, 0, 0, false};
    {
      [[maybe_unused]] ForeignDescriptorLook look;
      sighting.inode = socketInode(fd);
      if (sighting.inode == 0 || !isClientTCPSocket(fd)) continue;
      sighting.localPort = localPortOf(fd);
      sighting.toServer = servers.isPeerOf(fd);
    }
    sockets.push_back(sighting);
  }
  closedir(dir);
  return sockets;
}

void shutDownSocket(const SocketSighting& socket) {
  // A duplicate holds the socket itself: if the client closed the fd
  // meanwhile and it now names another file, the inode tells, and the
  // shutdown can never reach that other file.
  [[maybe_unused]] ForeignDescriptorLook look;
  int copy = fcntl(socket.fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  if (socketInode(copy) == socket.inode) shutdown(copy, SHUT_RDWR);
  ::close(copy);
}

HandshakeWatchdog::HandshakeWatchdog(std::vector<ServerEndpoint> servers)
    : timer_(kLimit, clientSockets(ServerAddresses())),
      servers_(std::move(servers)),
      thread_([this] { run(); }) {}

HandshakeWatchdog::~HandshakeWatchdog() { stop(); }

void HandshakeWatchdog::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return;
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HandshakeWatchdog::expectHandshake() {
  std::lock_guard<std::mutex> lock(mu_);
  if (sweeping_ || stop_) return;
  sweeping_ = true;
  resolveDue_ = true;
  changed_.notify_all();
}

// Looked up on the caller's thread, once per connection: the socket on the
// local port the client reports, which is the connection's for as long as
// it lives, whatever port a later attempt gets.
void HandshakeWatchdog::established(int localPort) {
  std::uint64_t inode = 0;
  for (const SocketSighting& socket : clientSockets(ServerAddresses())) {
    if (socket.localPort == localPort) inode = socket.inode;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_) return;
  if (inode != 0) timer_.spare(inode);
  timer_.forget();
  sweeping_ = false;
  changed_.notify_all();
}

bool HandshakeWatchdog::waitForSweep() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return stop_ || sweeping_; });
  return !stop_;
}

// Sweeps at once when sweeping starts, then every kSweepPeriod, with the
// lock held only to read and time what a sweep found: nothing the lock
// guards waits on the resolver or the system calls of a sweep.
void HandshakeWatchdog::run() {
  while (waitForSweep()) {
    bool resolve;
    {
      std::lock_guard<std::mutex> lock(mu_);
      resolve = resolveDue_;
      resolveDue_ = false;
    }
    if (resolve) servers_.resolve();
    std::vector<SocketSighting> sockets = clientSockets(servers_);
    std::vector<SocketSighting> overdue;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (sweeping_) overdue = timer_.sweep(sockets, monotonicNow());
    }
    // Counted first: the client may report the failure as soon as the
    // socket is down.
    givenUp_.fetch_add(static_cast<int>(overdue.size()));
    for (const SocketSighting& socket : overdue) shutDownSocket(socket);
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, kSweepPeriod, [&] { return stop_ || !sweeping_; });
  }
}

}  // namespace emu

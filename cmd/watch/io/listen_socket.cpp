#include "cmd/watch/io/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <netdb.h>

namespace emu {

namespace {

// -listen's value, taken apart: "host:port", "[v6]:port", or ":port" for
// every address. The host may be a name ("localhost"), looked up when the
// endpoint opens.
struct ListenAddress {
  std::string host;  // without brackets; empty: every address
  std::string port;
};

std::optional<ListenAddress> splitAddress(const std::string& address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  ListenAddress out{address.substr(0, colon), address.substr(colon + 1)};
  const std::string& port = out.port;
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
    return std::nullopt;
  }
  std::string& host = out.host;
  if (host.starts_with('[') || host.ends_with(']')) {
    unsigned char buffer[16];
    if (host.size() < 2 || !host.starts_with('[') || !host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
    if (inet_pton(AF_INET6, host.c_str(), buffer) != 1) return std::nullopt;
  } else if (host.find_first_of(":[] \t/") != std::string::npos) {
    return std::nullopt;
  }
  return out;
}

// Why a socket could not be had, in the watcher's words.
std::string listenError(int why) {
  switch (why) {
    case EADDRINUSE: return "адрес уже занят";
    case EACCES: return "нет прав на этот порт";
    case EADDRNOTAVAIL: return "такого адреса нет на этой машине";
    default: return std::string("не удалось слушать: ") + std::strerror(why);
  }
}

// Whether a socket of this family cannot be had at all here, so that the
// next address may be tried: a kernel without IPv6 refuses the family, or
// has no address of it to bind.
bool familyUnavailable(int why) {
  return why == EAFNOSUPPORT || why == EPROTONOSUPPORT || why == EADDRNOTAVAIL;
}

// Connections the kernel holds for the server before it takes them: a
// burst of scrapers, or of attackers, waits here rather than have its
// connections refused and tried again a second or more later. The kernel
// keeps it to net.core.somaxconn (4096 on current kernels).
constexpr int kBacklog = 4096;

// A socket listening on `address`, or -1 with errno set. `dualStack` takes
// IPv4 peers on an IPv6 socket as well.
int listenSocket(const sockaddr* address, socklen_t length, bool dualStack) {
  int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1, off = 0;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      (!dualStack || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) &&
      bind(fd, address, length) == 0 && listen(fd, kBacklog) == 0) {
    return fd;
  }
  int why = errno;
  close(fd);
  errno = why;
  return -1;
}

struct Candidate {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool dualStack = false;
};

// The addresses to try, best first: for every address, IPv6's any-address
// taking IPv4 too, then IPv4's alone for a host without IPv6; for a host,
// each of its addresses in the resolver's order.
std::vector<Candidate> candidates(const ListenAddress& address, std::string& error) {
  if (address.host.empty()) {
    // Both any-addresses, without asking the resolver which families the
    // host has: the socket itself says whether IPv6 is there.
    in_port_t port = htons(static_cast<std::uint16_t>(std::stoi(address.port)));
    Candidate six{.length = sizeof(sockaddr_in6), .dualStack = true};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&six.address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    v6->sin6_port = port;
    Candidate four{.length = sizeof(sockaddr_in)};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&four.address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = port;
    return {six, four};
  }
  std::vector<Candidate> out;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    error = "не найден адрес " + address.host;
    return out;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Candidate c;
    std::memcpy(&c.address, a->ai_addr, a->ai_addrlen);
    c.length = a->ai_addrlen;
    out.push_back(c);
  }
  freeaddrinfo(found);
  return out;
}

// A listening socket of ours, so that the reasons it fails are told in the
// watcher's words and ":port" takes IPv4 and IPv6 alike where the host has
// both, and IPv4 where it has no IPv6. Only a family the host lacks moves
// on to the next address: a port taken or refused is the answer.
int listenOn(const ListenAddress& address, std::string& error) {
  int why = 0;
  for (const Candidate& c : candidates(address, error)) {
    int fd = listenSocket(reinterpret_cast<const sockaddr*>(&c.address), c.length, c.dualStack);
    if (fd >= 0) return fd;
    why = errno;
    if (!familyUnavailable(why)) break;
  }
  if (why != 0) error = listenError(why);
  return -1;
}

sockaddr_storage boundAddress(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return bound;
}

int portOf(const sockaddr_storage& bound) {
  if (bound.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

// The host of the page's URL: as -listen gave it, or, for every address,
// the any-address of the family the socket has.
std::string urlHost(const std::string& address, const sockaddr_storage& bound) {
  std::string host = address.substr(0, address.rfind(':'));
  if (!host.empty()) return host;
  return bound.ss_family == AF_INET6 ? "[::]" : "0.0.0.0";
}

}  // namespace

bool listenAddressValid(const std::string& address) { return splitAddress(address).has_value(); }

std::optional<ListeningSocket> openListeningSocket(const std::string& address, std::string& error) {
  std::optional<ListenAddress> parts_of = splitAddress(address);
  if (!parts_of) {
    error = "адрес " + address + " не вида host:port, [v6]:port или :port";
    return std::nullopt;
  }
  int fd = listenOn(*parts_of, error);
  if (fd < 0) return std::nullopt;
  sockaddr_storage bound = boundAddress(fd);
  return ListeningSocket{fd, portOf(bound), urlHost(address, bound)};
}

}  // namespace emu

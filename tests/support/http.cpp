/*
 * Sends one GET over a new loopback connection, reads until the server closes it and splits the
 * answer at the first empty line. Closing marks the end, so no length header is read.
 */
#include "tests/support/http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/loopback.h"

namespace emu::testing {

std::optional<HttpAnswer> httpGet(int port, const std::string& path, int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // The ten seconds bound each read, not the whole answer.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address = loopbackAddress(port);
  sockaddr_in6 address6{};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(static_cast<std::uint16_t>(port));
  address6.sin6_addr = in6addr_loopback;
  bool v6 = family == AF_INET6;
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
  if (connect(fd,
              v6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address),
              v6 ? sizeof address6 : sizeof address) != 0 ||
      write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string answer;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  std::size_t end = answer.find("\r\n\r\n");
  // `n` still holds the last read's result: 0 at the end, negative on an error or timeout, when a
  // partial answer is dropped.
  if (n < 0 || end == std::string::npos || !answer.starts_with("HTTP/1.")) return std::nullopt;
  HttpAnswer a;
  a.head = answer.substr(0, end);
  a.body = answer.substr(end + 4);
  // "HTTP/1.0 200 OK" gives 200; a status line without a number gives 0.
  a.status = std::atoi(a.head.c_str() + a.head.find(' ') + 1);
  return a;
}

}  // namespace emu::testing

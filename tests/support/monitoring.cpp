/*
 * Asks a server's monitoring port over plain HTTP and picks single facts out of the JSON text with
 * searches rather than a parser. The other functions take their text from monitor() or, like
 * jsonNumber, from a caller that did, so they depend on the spacing and member order the server
 * prints.
 */
#include "tests/support/monitoring.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <iterator>
#include <regex>

#include "tests/support/loopback.h"

namespace emu::testing {

std::string monitor(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Bounds each send and receive separately, so a server that accepts but stays silent cannot hang
  // the test.
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr = loopbackAddress(port);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error here instead of a SIGPIPE
    // that would end the test process.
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

long long jsonNumber(const std::string& body, const std::string& key) {
  std::smatch m;
  // Takes the first match and digits only, so -1 cannot be mistaken for a value found.
  if (!std::regex_search(body, m, std::regex("\"" + key + "\": (\\d+)"))) return -1;
  return std::stoll(m[1]);
}

long long publishersOn(int monitorPort) {
  std::string connections = monitor(monitorPort, "/connz");
  if (connections.empty()) return -1;
  static const std::regex publisher(R"("name": "emulator",\s*"lang": "C")");
  return std::distance(std::sregex_iterator(connections.begin(), connections.end(), publisher),
                       std::sregex_iterator());
}

bool routesCarry(int monitorPort, const std::string& subject) {
  // The server's JSON writes '>' as \u003e.
  std::string quoted = "\"";
  // The surrounding quotes make the match cover the whole subject: "a.b" is not found inside
  // "a.b.c".
  for (char c : subject) quoted += c == '>' ? std::string("\\u003e") : std::string(1, c);
  quoted += '"';
  return monitor(monitorPort, "/routez?subs=1").find(quoted) != std::string::npos;
}

long long connectionNumberOf(int monitorPort, const std::string& user) {
  std::string body = monitor(monitorPort, "/connz?auth=1");
  std::smatch m;
  // `[^}]*` cannot cross a closing brace, which keeps the number and the user within one
  // connection's entry.
  std::regex entry("\"cid\": (\\d+),[^}]*\"authorized_user\": \"" + user + "\"");
  return std::regex_search(body, m, entry) ? std::stoll(m[1]) : -1;
}

}  // namespace emu::testing

// Plain HTTP/1.0 GETs on loopback, for the pages the tests scrape or ask.

#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace emu::testing {

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// One GET of `path` on 127.0.0.1:port, or [::1]:port for AF_INET6; nothing
// when no answer came.
std::optional<HttpAnswer> httpGet(int port, const std::string& path, int family = AF_INET);

}  // namespace emu::testing

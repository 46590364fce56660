// Plain HTTP/1.0 GETs on loopback, for the pages the tests scrape or ask.

#pragma once

#include <optional>
#include <string>

namespace emu::testing {

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// One GET of `path` on 127.0.0.1:port; nothing when no answer came.
std::optional<HttpAnswer> httpGet(int port, const std::string& path);

}  // namespace emu::testing

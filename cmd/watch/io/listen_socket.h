// The socket /metrics is served on, made by the watcher rather than by the
// HTTP server, so that the reasons it cannot be had are told in the
// watcher's words and ":port" takes IPv4 and IPv6 alike where the host has
// both, and IPv4 alone where it has no IPv6.

#pragma once

#include <optional>
#include <string>

namespace emu {

// Whether -listen's value is an address the endpoint takes: a host (an
// IPv4 address, a bracketed IPv6 one or a name) or nothing for every
// address, a colon and a port.
bool listenAddressValid(const std::string& address);

struct ListeningSocket {
  int fd = -1;       // the caller's to close
  int port = 0;      // the port bound: port 0 asks for a free one
  std::string host;  // the host of the page's URL (MetricsEndpoint::host)
};

// A socket listening on `address` ("127.0.0.1:9464", "[::1]:9464",
// ":9464", "localhost:9464"); none, with the reason in `error`, when the
// address is not of those forms or no socket can be had on it.
std::optional<ListeningSocket> openListeningSocket(const std::string& address, std::string& error);

}  // namespace emu

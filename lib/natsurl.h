// The -nats text as users write it: a comma-separated list of server URLs,
// possibly with blanks, a trailing "/", no scheme or no port, and possibly
// with credentials that must never reach the log.

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emu {

struct ServerList {
  std::vector<std::string> urls;  // clean "scheme://[credentials@]host:port" entries
  bool wantsTLS = false;          // some entry used the tls:// scheme
};

// Splits on commas, trims blanks, drops empty entries and one trailing "/",
// adds "nats://" and port 4222 where missing. An empty or all-blank text
// gives an empty list: the client's own default server.
ServerList parseServerList(std::string_view text);

// Where an entry of a ServerList connects, as the client reads it: the host
// (without the brackets of an IPv6 address; "localhost" when empty) and the
// port (0 when it is not a number the client would take).
struct ServerEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const ServerEndpoint&) const = default;
};

// The endpoint of one clean entry ("scheme://[credentials@]host:port").
ServerEndpoint endpointOf(std::string_view cleanURL);
// The endpoints of the whole list; the client's default server
// (localhost:4222) for an empty one.
std::vector<ServerEndpoint> endpointsOf(const ServerList& list);

// The text as written, with each URL's password (user:password@) or token
// (token@) replaced by "xxxxx".
std::string maskCredentials(std::string_view text);

}  // namespace emu

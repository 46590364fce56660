#include "lib/natsurl.h"

namespace emu {

namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kMask = "xxxxx";

std::string_view trimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

template <typename Visit>
void forEachEntry(std::string_view text, Visit visit) {
  for (;;) {
    std::size_t comma = text.find(',');
    visit(text.substr(0, comma));
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

// An entry's credentials lie between the scheme and the last "@" after it
// (credentials may themselves hold "@", the host cannot).
struct Credentials {
  std::size_t start;  // just past the scheme, 0 without one
  std::size_t end;    // the "@" that ends them, npos when there are none
};

Credentials findCredentials(std::string_view entry) {
  std::size_t scheme = entry.find(kSchemeSeparator);
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + kSchemeSeparator.size();
  std::size_t at = entry.rfind('@');
  return {start, at == std::string_view::npos || at < start ? std::string_view::npos : at};
}

// Where the host part of an entry begins: after the scheme and the credentials.
std::size_t hostStart(std::string_view entry) {
  Credentials credentials = findCredentials(entry);
  return credentials.end == std::string_view::npos ? credentials.start : credentials.end + 1;
}

bool hasPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') {  // [IPv6]:port
    std::size_t close = host.find(']');
    return close != std::string_view::npos && host.substr(close + 1).starts_with(':');
  }
  return host.find(':') != std::string_view::npos;
}

// The entry without blanks around it and without one trailing "/"; blanks
// the slash kept from the end ("host:4222 /") go too, since the client would
// take them for part of the host or the port.
std::string_view trimEntry(std::string_view raw) {
  std::string_view entry = trimBlanks(raw);
  if (entry.ends_with('/')) entry.remove_suffix(1);
  return trimBlanks(entry);
}

std::string cleanEntry(std::string_view entry, bool& wantsTLS) {
  std::string url(entry);
  std::size_t scheme = url.find(kSchemeSeparator);
  if (scheme == std::string::npos) {
    url.insert(0, "nats://");
  } else if (url.compare(0, scheme, "tls") == 0) {
    wantsTLS = true;
  }
  if (!hasPort(std::string_view(url).substr(hostStart(url)))) url += ":4222";
  return url;
}

std::string maskEntry(std::string_view entry) {
  auto [start, at] = findCredentials(entry);
  if (at == std::string_view::npos) return std::string(entry);
  std::string_view userinfo = entry.substr(start, at - start);
  std::size_t colon = userinfo.find(':');
  std::size_t secret = colon == std::string_view::npos ? start : start + colon + 1;
  return std::string(entry.substr(0, secret)).append(kMask).append(entry.substr(at));
}

}  // namespace

ServerList parseServerList(std::string_view text) {
  ServerList list;
  forEachEntry(text, [&](std::string_view raw) {
    std::string_view entry = trimEntry(raw);
    if (entry.empty()) return;
    list.urls.push_back(cleanEntry(entry, list.wantsTLS));
  });
  return list;
}

ServerEndpoint endpointOf(std::string_view cleanURL) {
  std::string_view hostPort = cleanURL.substr(hostStart(cleanURL));
  std::size_t colon = hostPort.rfind(':');
  std::string_view host = hostPort.substr(0, colon);
  std::string_view portText = colon == std::string_view::npos ? "" : hostPort.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  ServerEndpoint endpoint{host.empty() ? "localhost" : std::string(host), 0};
  int port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9' || port > 65535) return endpoint;
    port = port * 10 + (c - '0');
  }
  if (!portText.empty() && port <= 65535) endpoint.port = port;
  return endpoint;
}

std::vector<ServerEndpoint> endpointsOf(const ServerList& list) {
  if (list.urls.empty()) return {{"localhost", 4222}};
  std::vector<ServerEndpoint> endpoints;
  for (const std::string& url : list.urls) endpoints.push_back(endpointOf(url));
  return endpoints;
}

std::string maskCredentials(std::string_view text) {
  std::string masked;
  bool first = true;
  forEachEntry(text, [&](std::string_view entry) {
    if (!first) masked += ',';
    first = false;
    masked += maskEntry(entry);
  });
  return masked;
}

}  // namespace emu

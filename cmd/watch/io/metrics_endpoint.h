// The endpoint that serves the watcher's figures on /metrics: libmicrohttpd
// on its own thread, on a socket of the watcher's own (listen_socket.h),
// the page (metrics_page.h) gzipped for a scraper that takes gzip. A
// scrape takes a fresh snapshot from the source it was given, so what it
// shows is never older than the scrape. Beside it, `/` answers a landing
// page for a person (landing_page.h) and `/-/healthy` a probe's 200.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cmd/watch/core/metrics.h"

namespace emu {

// `text` as a gzip stream, as the endpoint sends it to a scraper that takes
// gzip; nothing when zlib fails.
std::optional<std::string> gzipped(const std::string& text);

class MetricsEndpoint {
 public:
  using Source = std::function<WatchMetrics()>;

  // Listens on `address` ("127.0.0.1:9464", "[::1]:9464", ":9464",
  // "localhost:9464"; port 0 picks a free one) and serves /metrics from
  // `source`, called once per scrape on the server's thread: GET and HEAD,
  // gzipped when the scraper asks. `/` is made from `source` too; other
  // paths answer 404, other methods 405. On failure returns null with the
  // reason, in the watcher's words, in `error`.
  static std::unique_ptr<MetricsEndpoint> open(const std::string& address, Source source,
                                               std::string& error);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // The port it listens on.
  int port() const;
  // The host of its URL: -listen's, or for every address "[::]", or
  // "0.0.0.0" on a host without IPv6.
  const std::string& host() const;

  struct Parts;

 private:
  explicit MetricsEndpoint(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace emu

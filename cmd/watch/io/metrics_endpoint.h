// The endpoint that serves the watcher's figures on /metrics: libmicrohttpd
// on its own thread, on a socket of the watcher's own (listen_socket.h),
// the page (metrics_page.h) gzipped for a scraper that takes gzip. A
// scrape takes a fresh snapshot from the source it was given, so what it
// shows is never older than the scrape, unless readers that never end
// hold a few pages: then newcomers share the newest, and memory stays at
// a few pages, not one a reader. Beside it, `/` answers a landing
// page for a person (landing_page.h) and `/-/healthy` a probe's 200.

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cmd/watch/core/metrics.h"

namespace emu {

// `text` as a gzip stream, as the endpoint sends it to a scraper that takes
// gzip; nothing when zlib fails.
std::optional<std::string> gzipped(const std::string& text);

// What one client may hold of the server. A request must have come
// whole within requestTime of its connection's start, or of the end of
// the answer before it on a kept connection, however it trickles in,
// and its answer must have been sent within answerTime: a connection
// past its time is closed. A connection that would be one past
// perAddress from its address, or one past connections in all, is taken
// all the same, and the one there longest in its exchange (of that
// address, or of all) is closed to make room, one still waiting for its
// request first; so that whoever holds the slots, the newcomer, who may
// be the scraper, is served.
struct EndpointLimits {
  std::chrono::milliseconds requestTime{5000};
  std::chrono::milliseconds answerTime{20000};
  std::size_t perAddress = 64;
  std::size_t connections = 512;
};

class MetricsEndpoint {
 public:
  using Source = std::function<WatchMetrics()>;

  // Listens on `address` ("127.0.0.1:9464", "[::1]:9464", ":9464",
  // "localhost:9464"; port 0 picks a free one) and serves /metrics from
  // `source`, called on the server's thread for each page it makes: GET
  // and HEAD, gzipped when the scraper asks. A scrape gets a page made for
  // it, unless a few are still being sent to slower readers: then it is
  // sent the newest of those, one buffer for all its readers. `/` is made from `source` too; other
  // paths answer 404, other methods 405. On failure returns null with the
  // reason, in the watcher's words, in `error`.
  static std::unique_ptr<MetricsEndpoint> open(const std::string& address, Source source,
                                               std::string& error,
                                               const EndpointLimits& limits = {});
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

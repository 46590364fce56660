// The watcher's figures for Prometheus: what one scrape shows, the page it
// makes in the Prometheus text format, and the endpoint that serves it on
// /metrics (libmicrohttpd, on its own thread).
//
// Every name of its own carries the prefix korvo_; the process's figures
// carry the client libraries' names. The README and the man page list
// them. A scrape takes a fresh snapshot from the source it was given, so
// what it shows is never older than the scrape.
//
// A node's values are shown only while they are current: a STALE node's
// value series leave the page until it reports again, so that Prometheus
// marks them stale and alerts on them end, while korvo_node_reporting and
// the time of its last record stay. A condition is shown only while it is
// raised, late records and violations only once a node has had them: a
// scraper pays the same for every sample, zeros included.

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/watch/core/condition.h"
#include "cmd/watch/io/process_metrics.h"
#include "cmd/watch/core/record.h"
#include "cmd/watch/core/tracker.h"

namespace emu {

struct NodeMetrics {
  std::string id;
  bool heard = false;        // a sound record came: `last` and `lastWall` are its
  LastValues last;           // shown only while heard and not STALE
  Duration lastWall = 0;     // when it arrived, wall clock
  ConditionSet on;
  std::int64_t records = 0;
  ViolationCounts violations{};
  std::int64_t lateRecords = 0;  // held by the publisher and delivered late
};

struct WatchMetrics {
  std::string version;
  bool connected = false;
  std::int64_t records = 0;
  std::int64_t dropped = 0;
  std::int64_t outages = 0;
  std::int64_t refusedRecords = 0;  // of node ids past the tracking limit
  std::int64_t forgotten = 0;       // nodes forgotten to make room
  std::optional<ProcessMetrics> process;
  ViolationCounts unnamedViolations{};  // on subjects that name no node
  std::vector<NodeMetrics> nodes;
};

// The page a scrape of `m` returns.
std::string metricsPage(const WatchMetrics& m);

// `text` as a gzip stream, as the endpoint sends it to a scraper that takes
// gzip; nothing when zlib fails.
std::optional<std::string> gzipped(const std::string& text);

// Whether -listen's value is an address the endpoint takes: a host (an
// IPv4 address, a bracketed IPv6 one or a name) or nothing for every
// address, a colon and a port.
bool listenAddressValid(const std::string& address);

class MetricsEndpoint {
 public:
  using Source = std::function<WatchMetrics()>;

  // Listens on `address` ("127.0.0.1:9464", "[::1]:9464", ":9464",
  // "localhost:9464"; port 0 picks a free one) and serves /metrics from
  // `source`, called once per scrape on the server's thread: GET and HEAD,
  // gzipped when the scraper asks. On failure returns null with the reason,
  // in the watcher's words, in `error`.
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

// The page a scrape of /metrics returns, in the Prometheus text format,
// made from the figures of one scrape (metrics.h).
//
// Every name of its own carries the prefix korvo_; the process's figures
// carry the client libraries' names. The README and the man page list
// them.
//
// A node's values are shown only while they are current: a STALE node's
// value series leave the page until it reports again, so that Prometheus
// marks them stale and alerts on them end, while korvo_node_reporting and
// the time of its last record stay. A condition is shown only while it is
// raised, its time from its first raise on, late records and violations
// only once a node has had them: a scraper pays the same for every sample,
// zeros included.

#pragma once

#include <string>

#include "cmd/watch/core/metrics.h"

namespace emu {

// The page a scrape of `m` returns.
std::string metricsPage(const WatchMetrics& m);

}  // namespace emu

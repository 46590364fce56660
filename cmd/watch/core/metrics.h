// What one scrape of /metrics shows, as figures: the watcher's own, its
// process's, and each node's. WatchSession fills it (the process figures
// are read apart, process_metrics.h); the page writer (metrics_page.h)
// makes the text of it.

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/watch/core/condition.h"
#include "cmd/watch/core/record.h"
#include "cmd/watch/core/tracker.h"

namespace emu {

struct NodeMetrics {
  std::string id;
  bool heard = false;     // a sound record came: `last` and `lastWall` are its
  LastValues last;        // shown only while heard and not STALE
  Duration lastWall = 0;  // when it arrived, wall clock
  ConditionSet on;
  // The conditions raised at least once, and the time spent in each up to
  // the tracker's last judgement (NodeTracker::judgedAt).
  ConditionSet everOn;
  std::array<Duration, kConditionCount> timeOn{};
  Duration staleLimit = 0;  // the silence it is judged STALE (or MISSING) after
  std::int64_t records = 0;
  ViolationCounts violations{};
  std::int64_t lateRecords = 0;  // held by the publisher and delivered late
};

// The watcher's own process, under the names Prometheus's client libraries
// give the same figures.
struct ProcessMetrics {
  double startTime = 0;   // Unix time, seconds
  double cpuSeconds = 0;  // user and system
  double residentBytes = 0;
  double virtualBytes = 0;
  double openFds = 0;
  std::optional<double> maxFds;  // none when unlimited
};

// With -stream: where the watcher is in the stream.
struct StreamMetrics {
  std::uint64_t lastSequence = 0;  // of the last record judged
  std::uint64_t backlog = 0;       // records stored that the watcher has yet to judge
  // With a durable consumer: the last sequence the server confirmed
  // acknowledged.
  std::optional<std::uint64_t> acknowledged;
};

struct WatchMetrics {
  std::string version;
  bool connected = false;
  std::int64_t records = 0;
  std::int64_t dropped = 0;
  std::int64_t outages = 0;
  std::int64_t pauses = 0;  // of the watcher's own process (pause.h)
  Duration paused = 0;
  std::int64_t refusedRecords = 0;  // of node ids past the tracking limit
  std::int64_t forgotten = 0;       // nodes forgotten to make room
  std::optional<ProcessMetrics> process;
  ViolationCounts unnamedViolations{};  // on subjects that name no node
  std::vector<NodeMetrics> nodes;
  std::optional<StreamMetrics> stream;
};

}  // namespace emu

// One watch from start to end, without I/O: every message as received goes
// through the contract check, the node tracker and the -expect judge; the
// events wait for the view to take them; the header's figures and the end
// summary are read off it. The clocks come with every call.

#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/watch/event.h"
#include "cmd/watch/expect.h"
#include "cmd/watch/exporter.h"
#include "cmd/watch/link.h"
#include "cmd/watch/record.h"
#include "cmd/watch/summary.h"
#include "cmd/watch/tracker.h"

namespace emu {

// Violations shown per second of the wall clock; the rest are counted in
// one line, so a producer sending nothing but garbage cannot flood the view.
constexpr std::int64_t kViolationsShownPerSecond = 20;

struct SessionSettings {
  Thresholds limits;
  Duration staleLimit = 0;  // 0: automatic
  std::string expect;       // a scenario name, or empty
  std::vector<std::string> nodes;  // -nodes; -expect adds its scenario's fleet
  std::size_t maxNodes = kDefaultMaxNodes;
  ConditionSet failOn;      // -fail-on: any of them raised in the window fails the check
};

class WatchSession {
 public:
  // `settings.expect`, when given, must name a scenario of the table.
  WatchSession(const SessionSettings& settings, Instant start);

  void onMessage(std::string_view subject, std::string_view payload, Instant at);
  void onLink(LinkState state, Instant at);
  // The periodic look: STALE, the records-per-second figure, and the count
  // of violations not shown in the second that ended.
  void onTick(Instant at);

  // The events since the last call, oldest first.
  std::vector<Event> takeEvents();

  LinkState link() const { return link_; }
  std::int64_t records() const { return records_; }
  std::int64_t violations() const { return violations_; }
  // Records per second over about the last second, as of the last tick.
  double recordsPerSecond() const { return rate_; }
  const NodeTracker& tracker() const { return tracker_; }

  Summary summary(Instant end, std::int64_t dropped) const;
  // What a scrape of /metrics shows now.
  WatchMetrics metrics(std::int64_t dropped) const;

 private:
  void reportViolation(std::string_view subject, std::string_view payload, RecordCheck& check,
                       Instant at);
  void flushSuppressed(Instant at);

  RecordChecker checker_;
  NodeTracker tracker_;
  std::unique_ptr<ScenarioJudge> judge_;
  ConditionSet failOn_;
  nodeMetric metric_;
  std::vector<Event> pending_;
  Instant start_;
  LinkState link_ = LinkState::kConnected;
  Duration downSince_ = 0;
  std::int64_t outages_ = 0;
  Duration offline_ = 0;
  std::int64_t records_ = 0;
  std::int64_t violations_ = 0;
  std::int64_t shownSecond_ = 0;  // the wall-clock second violations are being counted in
  std::int64_t shownInSecond_ = 0;
  std::int64_t suppressed_ = 0;
  struct Sample {
    Duration mono;
    std::int64_t records;
  };
  std::deque<Sample> samples_;
  double rate_ = 0;
};

}  // namespace emu

// The per-node state a monitor keeps: last values, arrival gaps, the
// conditions raised and cleared as records come, STALE when they stop, and
// the tallies the end summary reports.
//
// STALE is judged only while the watcher's own connection is up: an outage
// of the watcher's server says nothing about the nodes, and after the
// reconnect every node is given the whole limit afresh before it is judged.

#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cmd/watch/condition.h"
#include "cmd/watch/event.h"
#include "lib/duration.h"

namespace emu {

// The automatic stale limit: this many median gaps, and never less than the floor.
constexpr int kStaleGapFactor = 3;
constexpr Duration kStaleFloor = kSecond;

// The last gaps between a node's records. For the stale limit a gap is the
// longer of the arrival gap and the step of the records' own time stamps,
// so that records a producer held while it was cut off, which arrive in a
// burst, still count as the period they were made at; the rate shown is
// that of the arrivals.
class GapHistory {
 public:
  static constexpr std::size_t kKept = 16;
  void add(Duration arrival, Duration stampStep);
  std::size_t size() const { return count_; }
  // The median of the kept gaps as the stale limit reads them; 0 when there
  // are none.
  Duration median() const;
  // Records per second over the kept arrival gaps; 0 when there are none.
  double arrivalRate() const;

 private:
  std::array<Duration, kKept> judged_{};
  std::array<Duration, kKept> arrivals_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

struct ConditionTally {
  bool on = false;
  Duration since = 0;      // monotonic, while on
  std::int64_t raised = 0;
  Duration total = 0;      // time on, up to the last clear

  // The time on up to `now`, the current stretch included.
  Duration totalAt(Duration now) const { return total + (on ? now - since : 0); }
};

struct NodeState {
  std::string id;
  std::int64_t records = 0;     // sound records
  std::int64_t violations = 0;  // records of this node's subject that broke the contract
  Duration firstAt = 0;         // monotonic arrival of the first and last sound record
  Duration lastAt = 0;
  Duration lastWall = 0;
  std::int64_t maxSkew = 0;     // the largest |ts - watcher clock| seen, in seconds
  nodeMetric last;              // the last sound record's values
  GapHistory gaps;
  std::array<ConditionTally, kConditionCount> conditions{};

  const ConditionTally& tally(Condition c) const {
    return conditions[static_cast<std::size_t>(c)];
  }
  ConditionSet active() const;
};

class NodeTracker {
 public:
  // staleLimit 0 asks for the automatic limit.
  NodeTracker(Thresholds limits, Duration staleLimit);

  // A sound record of `m.NodeID`: clears STALE, raises and clears the value
  // conditions; the events go to `out`.
  void onRecord(const nodeMetric& m, std::int64_t skew, Instant at, std::vector<Event>& out);
  // A record that broke the contract, counted against the node its subject
  // names (none when the subject names none).
  void onViolation(std::string_view node, Instant at);
  // The watcher's own connection went down or came back.
  void onLink(bool up, Instant at);
  // Raises STALE for every node silent for longer than its limit.
  void judgeStale(Instant at, std::vector<Event>& out);

  // The limit a node is judged by now: -stale, or kStaleGapFactor times its
  // median gap (the fleet's median when it has none yet), at least
  // kStaleFloor; 0 while nothing is known to judge by.
  Duration staleLimit(const NodeState& node) const;

  // The nodes in the order they were first seen.
  const std::deque<NodeState>& nodes() const { return nodes_; }
  const NodeState* find(std::string_view id) const;
  bool linkUp() const { return linkUp_; }
  std::int64_t unnamedViolations() const { return unnamedViolations_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  NodeState& node(std::string_view id);
  std::optional<Duration> fleetMedianGap() const;
  void raise(NodeState& n, Condition c, Instant at, Event event, std::vector<Event>& out);
  void clear(NodeState& n, Condition c, Instant at, std::vector<Event>& out, const nodeMetric* m);

  Thresholds limits_;
  Duration fixedStaleLimit_;
  bool linkUp_ = true;
  Duration judgedSince_ = 0;  // STALE counts silence from here at the earliest
  std::optional<Duration> fleetGap_;  // as of the last judgeStale
  std::deque<NodeState> nodes_;
  std::unordered_map<std::string_view, NodeState*, Hash, std::equal_to<>> byID_;
  std::int64_t unnamedViolations_ = 0;
};

}  // namespace emu

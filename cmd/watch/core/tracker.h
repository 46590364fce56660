// The per-node state a monitor keeps: last values, arrival gaps, the
// conditions raised and cleared as records come, STALE when they stop, and
// the tallies the end summary reports.
//
// STALE is judged only while the watcher's own connection is up: an outage
// of the watcher's server says nothing about the nodes, and after the
// reconnect every node is given the whole limit afresh before it is judged.
// A node expected (-nodes) and not heard within the same limit, counted
// from the start, is MISSING until its first record.
//
// A STALE node's last values are not current, so its value conditions end
// when it goes STALE; its next record raises them afresh.
//
// Memory is bounded: at most a fixed number of nodes are tracked. A node
// once heard stays while there is room, however long it is silent, so that
// silence never ends by itself. Only when the table is full and a new id
// needs room does a node go: the one silent longest among those STALE for
// longer than kForgetFactor times their stale limit, and at least
// kForgetFloor (one that sent only broken records: silent for longer than
// the floor); never an expected one. With none such, the records of the
// new id are only counted.

#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/watch/core/condition.h"
#include "cmd/watch/core/event.h"
#include "cmd/watch/core/lateness.h"
#include "cmd/watch/core/node_index.h"
#include "lib/duration.h"

namespace emu {

// The automatic stale limit: this many median gaps, and never less than the floor.
constexpr int kStaleGapFactor = 3;
constexpr Duration kStaleFloor = kSecond;
// The limit while no node has given a gap to go by and -stale is not set,
// for an expected node never heard and a node heard only once alike: the
// automatic limit of a node at the emulator's default period of 5 s.
constexpr Duration kLimitWithoutGaps = kStaleGapFactor * 5 * kSecond;
// A node's learned gap counts for at most this many times its period when
// it was first learned (from its first kGapsToLearn gaps), so that a node
// whose reporting slows far is not learned as normal: its limit stops
// growing, and its silences beyond it are STALE.
constexpr int kCeilingPeriods = 4;
constexpr std::size_t kGapsToLearn = 8;
// SLOW: a node that for kSlowFor has reported at under a kSlowShare-th of
// the rate of its first learned period. It is not judged while the node is
// STALE, whose silence says more, and stays raised through it.
constexpr int kSlowShare = 4;
constexpr Duration kSlowFor = kMinute;
// A node STALE for longer than this many times its stale limit, and than
// kForgetFloor, may give its place to a new id.
constexpr int kForgetFactor = 10;
constexpr Duration kForgetFloor = 10 * 60 * kSecond;
// -max-nodes by default.
constexpr std::size_t kDefaultMaxNodes = 10000;

// The last gaps between a node's records. For the stale limit a gap is the
// longer of the arrival gap and the step of the records' own time stamps,
// so that records a producer held while it was cut off, which arrive in a
// burst, still count as the period they were made at; the rate shown is
// that of the arrivals, over the views' window (rate.h).
class GapHistory {
 public:
  static constexpr std::size_t kKept = 16;
  void add(Duration arrival, Duration stampStep);
  std::size_t size() const { return count_; }
  // The median of the kept gaps as the stale limit reads them; 0 when there
  // are none.
  Duration median() const;
  // Records per second over the rate window, `sinceLast` after the last
  // arrival; 0 when there are no gaps yet or the window holds none.
  double arrivalRate(Duration sinceLast) const;

 private:
  // One slot per gap, both readings side by side, so a record writes one
  // cache line of the history.
  struct Gap {
    Duration judged;
    Duration arrival;
  };
  std::uint32_t next_ = 0;
  std::uint32_t count_ = 0;
  std::array<Gap, kKept> gaps_{};
};

// Whether the condition is on is the node's `on` alone; this keeps its
// history.
struct ConditionTally {
  Duration since = 0;  // monotonic, while on
  std::int64_t raised = 0;
  Duration total = 0;  // time on, up to the last clear
};

// A record's values as the table shows them, without the node id the state
// already holds.
struct LastValues {
  std::int64_t ts = 0;
  std::int64_t activeCalls = 0;
  std::int64_t maxCalls = 0;
  double idleCPU = 0;
  double loadAvg = 0;
  double callFailureRate = 0;
  const char* status = "";
};

// The last record of a node's subject that broke the contract.
struct LastViolation {
  ViolationKind kind = ViolationKind::kNone;
  std::string reason;
  Duration at = 0;          // monotonic
  std::int64_t inARow = 0;  // violations of this kind since one of another kind or a sound record
};

// What each record touches comes first, so that with many nodes a record
// costs few cache lines; the tallies follow.
struct NodeState {
  std::string id;
  ConditionSet on;           // the conditions now raised: what a record compares with
  std::int64_t records = 0;  // sound records
  Duration lastAt = 0;       // monotonic arrival of the last sound record
  Duration lastWall = 0;
  LastValues last;           // the last sound record's values
  std::int64_t maxSkew = 0;  // the largest |ts - watcher clock| seen, in seconds
  GapHistory gaps;
  Duration firstAt = 0;         // monotonic arrival of the first sound record
  std::int64_t violations = 0;  // records of this node's subject that broke the contract
  LastViolation lastViolation;
  ViolationCounts violationKinds{};  // the same, by kind
  Duration lastHeardAt = 0;          // monotonic arrival of its last message, sound or not
  bool expected = false;             // named by -nodes: judged MISSING, never forgotten
  ArrivalJudge arrival;              // on time, late, or a wrong clock (lateness.h)
  std::int64_t lateRecords = 0;      // held by the publisher, delivered late
  std::array<ConditionTally, kConditionCount> conditions{};
  Duration firstPeriod = 0;           // the median of its first kGapsToLearn gaps; 0 before
  std::optional<Duration> slowSince;  // monotonic: reporting under its share of the rate since

  const ConditionTally& tally(Condition c) const { return conditions[static_cast<std::size_t>(c)]; }
  ConditionSet active() const { return on; }
  // The time `c` was on up to `now`, the current stretch included.
  Duration timeOn(Condition c, Duration now) const {
    const ConditionTally& t = tally(c);
    return t.total + (on.has(c) ? now - t.since : 0);
  }
};

class NodeTracker {
 public:
  // staleLimit 0 asks for the automatic limit.
  NodeTracker(Thresholds limits, Duration staleLimit, std::size_t maxNodes = kDefaultMaxNodes);

  // The nodes that must be seen, tracked from `at` on whether heard or not.
  void expect(const std::vector<std::string>& ids, Instant at);

  // A sound record of `m.NodeID`: clears STALE and MISSING, raises and
  // clears the value conditions; the events go to `out`. A record of a new
  // id past the node limit is only counted (the first one with an event).
  void onRecord(const nodeMetric& m, std::int64_t skew, Instant at, std::vector<Event>& out);
  // A record of a tracked node, sound but for a time stamp behind the
  // watcher's clock beyond the tolerance: true, and counted as a late
  // delivery, when the node's arrivals make it one (lateness.h); false
  // when it is a wrong clock, or the node is not tracked.
  bool onLateRecord(std::string_view id, std::int64_t ts, Instant at);
  // A record that broke the contract, counted against the node its subject
  // names (none when the subject names none), by kind, and kept as its
  // last.
  void onViolation(std::string_view node, ViolationKind kind, std::string_view reason, Instant at,
                   std::vector<Event>& out);
  // The watcher's own connection went down or came back.
  void onLink(bool up, Instant at);
  // The watcher could not see until `at`: its connection came back, or its
  // own process was stopped (pause.h). Every node, and every expected one
  // never heard, is given its whole limit afresh from `at`.
  void judgeAfresh(Instant at);
  // Raises STALE for every node silent for longer than its limit (ending
  // its value conditions), and MISSING for every expected node never heard
  // within it.
  void judgeStale(Instant at, std::vector<Event>& out);

  // The limit a node is judged by now: -stale, or kStaleGapFactor times its
  // median gap (the fleet's median when it has none yet), that gap no more
  // than kCeilingPeriods of its first learned period, at least kStaleFloor;
  // kLimitWithoutGaps while no node has a gap.
  Duration staleLimit(const NodeState& node) const;
  // The shortest limit in force: of the nodes that may still be raised
  // STALE or MISSING, and of a node not yet heard.
  Duration shortestLimit() const;
  // The latest time a record or a look was judged at: the time each node
  // spent in its conditions is counted up to here, so that it only grows
  // between two judgements, whenever it is read.
  Duration judgedAt() const { return judgedAt_; }

  // The nodes in the order they were first seen, but that a forgotten
  // node's place goes to the last one.
  const std::deque<NodeState>& nodes() const { return nodes_; }
  const NodeState* find(std::string_view id) const;
  bool linkUp() const { return linkUp_; }
  std::int64_t unnamedViolations() const { return unnamedViolations_; }
  const ViolationCounts& unnamedViolationKinds() const { return unnamedKinds_; }
  // Records (sound or not) of ids not tracked because the limit was full.
  std::int64_t refusedRecords() const { return refusedRecords_; }
  std::size_t maxNodes() const { return maxNodes_; }
  // Nodes forgotten after their long silence, to make room for new ids.
  std::int64_t forgotten() const { return forgotten_; }
  // Late deliveries, over every node.
  std::int64_t lateRecords() const { return lateRecords_; }
  // How often each condition was raised so far, over every node, the
  // forgotten ones included.
  std::int64_t timesRaised(Condition c) const { return raised_[static_cast<std::size_t>(c)]; }

 private:
  // The node's state, made when it is new; null when it is new, the limit
  // is full and no node may give up its place (the record is counted, the
  // first with an event).
  NodeState* node(std::string_view id, Instant at, std::vector<Event>& out);
  NodeState& add(std::string_view id, std::size_t hash);
  // Forgets the node silent longest of those that may go, with an event;
  // false when none may.
  bool makeRoom(Instant at, std::vector<Event>& out);
  bool mayGo(const NodeState& n, Instant at) const;
  void forget(std::size_t place, Instant at, std::vector<Event>& out);
  void endValueConditions(NodeState& n, Instant at, std::vector<Event>& out);
  // SLOW raised after kSlowFor under its share of the rate, cleared once
  // back above it.
  void judgeSlow(NodeState& n, Instant at, std::vector<Event>& out);
  std::optional<Duration> fleetMedianGap() const;
  void raise(NodeState& n, Condition c, Instant at, Event event, std::vector<Event>& out);
  void clear(NodeState& n, Condition c, Instant at, std::vector<Event>& out, const nodeMetric* m);

  Thresholds limits_;
  Duration fixedStaleLimit_;
  bool linkUp_ = true;
  Duration judgedSince_ = 0;          // STALE counts silence from here at the earliest
  std::optional<Duration> fleetGap_;  // as of the last judgeStale
  std::deque<NodeState> nodes_;
  NodeIndex byID_;
  std::int64_t unnamedViolations_ = 0;
  ViolationCounts unnamedKinds_{};
  std::size_t maxNodes_;
  std::int64_t refusedRecords_ = 0;
  std::int64_t forgotten_ = 0;
  std::int64_t lateRecords_ = 0;
  Duration missingFrom_ = 0;  // MISSING counts silence from here
  Duration judgedAt_ = 0;
  // After a look for room found none, the next waits a second: the limits
  // are minutes, and a flood of new ids must not scan the table each.
  std::optional<Duration> lastEmptyRoomLook_;
  std::array<std::int64_t, kConditionCount> raised_{};
};

}  // namespace emu

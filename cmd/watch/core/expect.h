// -expect: whether a window of the stream shows what the named scenario
// must show. Every expectation is derived from the scenario table the
// emulator runs (lib/scenario.h): its fleet builders, its kinds of run and
// the faults chaos injects, so the two programs cannot drift apart.
//
// - A record matches a node description when every field is its fixed
//   value or lies within its range, and raises exactly the conditions that
//   every value of the description raises.
// - Steady scenarios (normal and the four fault fleets): every record of
//   every node matches the scenario's description of that node; no STALE.
// - stale: the same for the base fleet, and the first node goes STALE about
//   10 s after its first record and stays so, while the others go on.
// - chaos: every record is its node's base description with some of the
//   chaos faults fixed in, and between consecutive passes at most one node
//   changes, by gaining one fault kind or by being healed to base; and some
//   node changes at all (kChaosPassesToShow).

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cmd/watch/core/condition.h"
#include "cmd/watch/core/mismatch.h"
#include "cmd/watch/core/tracker.h"
#include "lib/node.h"
#include "lib/scenario.h"

namespace emu {

// How far from the 10 s of the stale scenario the first node's last record
// may arrive, beyond the period itself: arrival jitter and the first record
// seen a moment after the run began.
constexpr Duration kStaleTimingSlack = 300 * kMillisecond;

// What a window that is to show the stale scenario needs beyond the 10 s
// and the node's stale limit: the limit is judged on the watcher's ticks,
// and the last record may come a moment after the 10 s.
constexpr Duration kStaleWindowMargin = kSecond;

// How long, from the stale node's first record, a window must run to show
// it STALE, given the limit it is judged by.
constexpr Duration staleWindowNeeded(Duration staleLimit) {
  return kStaleAfter + staleLimit + kStaleWindowMargin;
}

// Every tick of the chaos run has at least this chance of a change that the
// records show: a change is drawn on one tick in kChaosOneIn, and whatever
// faults the drawn node carries, at least one of the kinds of change (a
// fault it does not carry, or the heal when it carries one) shows.
constexpr double kChaosChangeShown = 1.0 / (kChaosOneIn * (kChaosFaults.size() + 1));

// The fewest passes all without a change whose odds in a chaos run are
// below `odds`.
constexpr std::int64_t passesWithoutAChangeBelow(double odds) {
  std::int64_t passes = 0;
  for (double allQuiet = 1; allQuiet >= odds; allQuiet *= 1 - kChaosChangeShown) ++passes;
  return passes;
}

// So this many passes, each compared with the one before, all without a
// change are below 0.1 % likely in a chaos run, and fail; a shorter window
// without one is too short to tell.
constexpr std::int64_t kChaosPassesToShow = passesWithoutAChangeBelow(0.001);

// Why `m` does not match `description` ("idle_cpu 3 вне 15–45"), or empty.
std::string descriptionMismatch(const nodeSpec& description, const nodeMetric& m);

// The conditions that every record a node description can give raises.
ConditionSet requiredConditions(const nodeSpec& description, const Thresholds& limits);

// A node of the chaos fleet with one chaos fault fixed in: the node as
// built, as faulted, and what the fault fixes.
struct FaultedNode {
  nodeSpec base;
  nodeSpec faulted;
  std::string description;  // "status down", "idle_cpu 2"
};

// Each fault of the scenario table's kChaosFaults, fixed into the first node
// of the chaos fleet as the chaos step fixes it, in the table's order; the
// heal is not among them.
std::vector<FaultedNode> chaosFaults();

// What was found wrong, each kind of finding once with the number of times
// it was seen, in the order first seen: the first finding of a key is kept.
class Findings {
 public:
  void note(const std::string& key, Mismatch finding);
  // The findings, each text with its count when above one.
  std::vector<Mismatch> items() const;

 private:
  std::vector<Mismatch> findings_;
  std::unordered_map<std::string, std::size_t> byKey_;
};

class ScenarioJudge {
 public:
  // Null when the scenario table has no row of that name.
  static std::unique_ptr<ScenarioJudge> forScenario(std::string_view name,
                                                    const Thresholds& limits);

  // Each sound record, after the tracker took it.
  void onRecord(const nodeMetric& m);
  // Why the window, ended at `end` (monotonic), does not show the scenario,
  // one reason each; empty when it does.
  std::vector<Mismatch> verdict(const NodeTracker& tracker, Duration end) const;

  std::string_view scenario() const { return name_; }

 private:
  ScenarioJudge(std::string_view name, RunKind kind, Fleet fleet, const Thresholds& limits);

  struct Change {
    std::size_t node;
    std::uint32_t from, to;  // sets of chaos faults, bit i for chaosFaults_[i]
  };

  std::size_t indexOf(std::string_view nodeID) const;
  void judgeRecord(const nodeSpec& description, const nodeMetric& m);
  // The chaos faults a record of the node shows, and the description the
  // record must then match.
  std::uint32_t faultsShown(std::size_t node, const nodeMetric& m) const;
  nodeSpec withFaults(std::size_t node, std::uint32_t faults) const;
  void onChaosRecord(std::size_t node, const nodeMetric& m);
  void judgePass(const std::vector<Change>& changes, std::int64_t pass, Findings& found) const;
  void judgeStaleNode(const NodeTracker& tracker, Duration end, Findings& found) const;
  // Whether the window showed chaos at all, or was too short to.
  void judgeChaosShown(Findings& found) const;

  std::string name_;
  RunKind kind_;
  Fleet fleet_;
  Thresholds limits_;
  Findings findings_;

  // chaos
  std::vector<FaultedNode> chaosFaults_;
  std::vector<std::uint32_t> lastFaults_;  // per fleet node, once seen
  std::vector<bool> seen_;
  std::vector<Change> passChanges_;
  std::int64_t pass_ = 0;
  bool changed_ = false;  // some node changed between two passes
};

}  // namespace emu

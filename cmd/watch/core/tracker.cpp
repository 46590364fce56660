/*
 * Turns records, violations and periodic looks at the clock into per-node state and a stream of
 * events. Records raise and clear the value conditions at once, while silence and slowness show
 * only when judgeStale is called, so it must be called regularly. Changes of condition go through
 * raise and clear, which keep the node's `on` set, its tallies and the events in step. Durations
 * are measured on the monotonic clock; the wall clock goes into events and the lateness judgement.
 * Nodes live in a deque whose positions byID_ mirrors, so the two must change together.
 */
#include "cmd/watch/core/tracker.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "cmd/watch/core/rate.h"

namespace emu {

namespace {

// Saturated: a -stale of centuries must not wrap the product round.
Duration forgetAfter(Duration staleLimit) {
  constexpr Duration kLongest = std::numeric_limits<Duration>::max();
  // Dividing the maximum tests for overflow without causing it. A limit of 15 s gives 150 s and is
  // lifted to the 10 minute floor; 2 minutes give 20.
  if (staleLimit > kLongest / kForgetFactor) return kLongest;
  return std::max(kForgetFloor, kForgetFactor * staleLimit);
}

// The conditions read from a record's values, in the order their events are sent. STALE, MISSING
// and SLOW are kept out, so loops over this list leave them alone.
constexpr Condition kValueConditions[] = {Condition::kDown, Condition::kOverload,
                                          Condition::kCPULow, Condition::kFailHigh};

}  // namespace

void GapHistory::add(Duration arrival, Duration stampStep) {
  // Records held back and then delivered together, stamped 5 s apart, are judged as 5 s gaps
  // though their arrival gaps are near zero. A stamp that steps backwards loses to the arrival
  // gap.
  gaps_[next_] = {std::max(arrival, stampStep), arrival};
  // Once the ring is full, next_ points at the oldest gap, which the next add overwrites.
  next_ = (next_ + 1) % kKept;
  count_ = std::min<std::uint32_t>(count_ + 1, kKept);
}

Duration GapHistory::median() const {
  if (count_ == 0) return 0;
  // Left uninitialized; only the first count_ entries are filled, and the selection must stay
  // within them.
  std::array<Duration, kKept> sorted;
  for (std::size_t i = 0; i < count_; ++i) sorted[i] = gaps_[i].judged;
  auto end = sorted.begin() + static_cast<std::ptrdiff_t>(count_);
  // With an even count this takes the upper of the two middle gaps: 4, 5, 6 and 20 s give 6 s.
  auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
  std::nth_element(sorted.begin(), middle, end);
  return *middle;
}

double GapHistory::arrivalRate(Duration sinceLast) const {
  std::array<Duration, kKept> newestFirst;
  for (std::size_t i = 0; i < count_; ++i) {
    // Adding kKept before subtracting keeps the unsigned index from wrapping: with next_ at 0 the
    // newest gap is in slot 15.
    newestFirst[i] = gaps_[(next_ + kKept - 1 - i) % kKept].arrival;
  }
  return windowRate(std::span<const Duration>(newestFirst.data(), count_), sinceLast);
}

NodeTracker::NodeTracker(Thresholds limits, Duration staleLimit, std::size_t maxNodes)
    : limits_(limits), fixedStaleLimit_(staleLimit), maxNodes_(maxNodes) {}

NodeState* NodeTracker::node(std::string_view id, Instant at, std::vector<Event>& out) {
  std::size_t hash = std::hash<std::string_view>()(id);
  std::size_t place = byID_.find(id, hash, nodes_);
  // The index answers with nodes_.size() when the id is unknown.
  if (place < nodes_.size()) return &nodes_[place];
  if (nodes_.size() >= maxNodes_ && !makeRoom(at, out)) {
    // Every refusal is counted, but only the first sends an event, so a flood of new ids does not
    // flood the output.
    if (refusedRecords_++ == 0) {
      Event e;
      e.kind = Event::Kind::kNodeLimit;
      e.wall = at.wall;
      e.node = std::string(id);
      e.count = static_cast<std::int64_t>(maxNodes_);
      out.push_back(std::move(e));
    }
    return nullptr;
  }
  return &add(id, hash);
}

NodeState& NodeTracker::add(std::string_view id, std::size_t hash) {
  NodeState& fresh = nodes_.emplace_back();
  fresh.id = std::string(id);
  byID_.insert(hash, nodes_.size() - 1);
  return fresh;
}

// The expected nodes are tracked whatever the limit.
void NodeTracker::expect(const std::vector<std::string>& ids, Instant at) {
  missingFrom_ = at.mono;
  for (const std::string& id : ids) {
    std::size_t hash = std::hash<std::string_view>()(id);
    std::size_t place = byID_.find(id, hash, nodes_);
    // An id listed twice finds the node its first mention added.
    NodeState& n = place < nodes_.size() ? nodes_[place] : add(id, hash);
    n.expected = true;
  }
}

const NodeState* NodeTracker::find(std::string_view id) const {
  std::size_t place = byID_.find(id, std::hash<std::string_view>()(id), nodes_);
  return place < nodes_.size() ? &nodes_[place] : nullptr;
}

// The caller fills in the event's own figures; the rest is set here. `since` starts as the
// present, and callers that know an earlier beginning overwrite it afterwards.
void NodeTracker::raise(NodeState& n, Condition c, Instant at, Event event,
                        std::vector<Event>& out) {
  ConditionTally& t = n.conditions[static_cast<std::size_t>(c)];
  t.since = at.mono;
  ++t.raised;
  // Kept apart from the node's tally so that the count outlives a forgotten node.
  ++raised_[static_cast<std::size_t>(c)];
  n.on.add(c);
  event.kind = Event::Kind::kRaised;
  event.condition = c;
  event.node = n.id;
  event.wall = at.wall;
  out.push_back(std::move(event));
}

void NodeTracker::clear(NodeState& n, Condition c, Instant at, std::vector<Event>& out,
                        const nodeMetric* m) {
  ConditionTally& t = n.conditions[static_cast<std::size_t>(c)];
  Event event;
  event.kind = Event::Kind::kCleared;
  event.condition = c;
  event.node = n.id;
  event.wall = at.wall;
  // Measured from `since`, so a backdated beginning counts in both the event and the total.
  event.lasted = at.mono - t.since;
  if (m != nullptr) event.values = *m;
  t.total += event.lasted;
  n.on.remove(c);
  out.push_back(std::move(event));
}

void NodeTracker::onRecord(const nodeMetric& m, std::int64_t skew, Instant at,
                           std::vector<Event>& out) {
  judgedAt_ = std::max(judgedAt_, at.mono);
  NodeState* found = node(m.NodeID, at, out);
  if (found == nullptr) return;
  NodeState& n = *found;
  // The gap needs the previous arrival and stamp, so this must run before lastAt and last are
  // overwritten. The eighth gap, at the ninth record, fixes firstPeriod, and later gaps do not
  // revise a period once learned.
  if (n.records > 0) {
    n.gaps.add(at.mono - n.lastAt, (m.TS - n.last.ts) * kSecond);
    if (n.firstPeriod == 0 && n.gaps.size() >= kGapsToLearn) n.firstPeriod = n.gaps.median();
  } else {
    n.firstAt = at.mono;
  }
  ++n.records;
  // A sound record ends a run of violations: "подряд" is said only of
  // violations that came one after another.
  n.lastViolation.inARow = 0;
  n.lastAt = at.mono;
  n.lastHeardAt = at.mono;
  n.lastWall = at.wall;
  n.maxSkew = std::max(n.maxSkew, skew < 0 ? -skew : skew);
  // The verdict is not needed here, but the judge must see punctual records too, as onLateRecord
  // relies on it.
  n.arrival.judge(m.TS, at.wall, kClockToleranceSeconds);
  n.last = {m.TS, m.ActiveCalls, m.MaxCalls, m.IdleCPU, m.LoadAvg, m.CallFailureRate, m.Status};

  if (n.on.has(Condition::kStale)) clear(n, Condition::kStale, at, out, &m);
  if (n.on.has(Condition::kMissing)) clear(n, Condition::kMissing, at, out, &m);
  ConditionSet now = valueConditions(m, limits_);
  // The usual case ends here. A raised SLOW makes the sets differ, and the loop then finds nothing
  // to change for it.
  if (now == n.on) return;
  for (Condition c : kValueConditions) {
    bool on = n.on.has(c);
    if (now.has(c) && !on) {
      Event event;
      event.values = m;
      raise(n, c, at, std::move(event), out);
    } else if (!now.has(c) && on) {
      clear(n, c, at, out, &m);
    }
  }
}

bool NodeTracker::onLateRecord(std::string_view id, std::int64_t ts, Instant at) {
  std::size_t place = byID_.find(id, std::hash<std::string_view>()(id), nodes_);
  if (place == nodes_.size()) return false;
  NodeState& n = nodes_[place];
  if (n.arrival.judge(ts, at.wall, kClockToleranceSeconds) != ArrivalJudge::Verdict::kLate) {
    return false;
  }
  ++n.lateRecords;
  ++lateRecords_;
  // lastAt stays as it was, so a late delivery does not end or put off STALE; it only counts as a
  // sign of life when room is sought.
  n.lastHeardAt = at.mono;
  return true;
}

void NodeTracker::onViolation(std::string_view id, ViolationKind kind, std::string_view reason,
                              Instant at, std::vector<Event>& out) {
  // A kind of value 0 wraps round to the largest size_t and fails the bound below, so it is
  // counted in the total but under no kind.
  std::size_t k = static_cast<std::size_t>(kind) - 1;
  if (id.empty()) {
    ++unnamedViolations_;
    if (k < kViolationKindCount) ++unnamedKinds_[k];
    return;
  }
  // May create the node, which then has violations but no records.
  NodeState* n = node(id, at, out);
  if (n == nullptr) return;
  ++n->violations;
  if (k < kViolationKindCount) ++n->violationKinds[k];
  n->lastHeardAt = at.mono;
  LastViolation& last = n->lastViolation;
  // Must read last.kind before it is replaced. Two violations of one kind and then one of another
  // give 1, 2, 1.
  last.inARow = last.kind == kind ? last.inARow + 1 : 1;
  last.kind = kind;
  last.reason.assign(reason);
  last.at = at.mono;
}

void NodeTracker::onLink(bool up, Instant at) {
  // Only a change from down to up restarts the limits; a repeated "up" leaves silences running.
  if (up && !linkUp_) judgeAfresh(at);
  linkUp_ = up;
}

// One instant serves all nodes, because judgeStale counts silence from the later of it and the
// node's own last arrival.
void NodeTracker::judgeAfresh(Instant at) { judgedSince_ = at.mono; }

// Each node with gaps gives one median, so a fast reporter weighs no more than a slow one.
std::optional<Duration> NodeTracker::fleetMedianGap() const {
  std::vector<Duration> medians;
  for (const NodeState& n : nodes_) {
    if (n.gaps.size() > 0) medians.push_back(n.gaps.median());
  }
  if (medians.empty()) return std::nullopt;
  auto middle = medians.begin() + static_cast<std::ptrdiff_t>(medians.size() / 2);
  std::nth_element(medians.begin(), middle, medians.end());
  return *middle;
}

Duration NodeTracker::staleLimit(const NodeState& n) const {
  if (fixedStaleLimit_ > 0) return fixedStaleLimit_;
  std::optional<Duration> gap = n.gaps.size() > 0 ? n.gaps.median() : fleetGap_;
  if (!gap) return kLimitWithoutGaps;
  // With a first period of 5 s, a median grown to 30 s is cut to 20 s, and the limit stops at 60
  // s.
  if (n.firstPeriod > 0) gap = std::min(*gap, kCeilingPeriods * n.firstPeriod);
  return std::max(kStaleFloor, kStaleGapFactor * *gap);
}

Duration NodeTracker::shortestLimit() const {
  // An empty state has no gaps, so it yields the limit of a node not yet heard.
  Duration shortest = staleLimit(NodeState{});
  for (const NodeState& n : nodes_) {
    bool judged = n.records > 0 ? !n.on.has(Condition::kStale)
                                : n.expected && !n.on.has(Condition::kMissing);
    if (judged) shortest = std::min(shortest, staleLimit(n));
  }
  return shortest;
}

void NodeTracker::judgeStale(Instant at, std::vector<Event>& out) {
  judgedAt_ = std::max(judgedAt_, at.mono);
  if (!linkUp_) return;
  // Taken once per look, since it passes over every node; staleLimit reads the stored value until
  // the next look.
  if (fixedStaleLimit_ == 0) fleetGap_ = fleetMedianGap();
  for (NodeState& n : nodes_) {
    if (n.records == 0) {
      if (!n.expected || n.on.has(Condition::kMissing)) continue;
      Duration limit = staleLimit(n);
      Duration silentFrom = std::max(missingFrom_, judgedSince_);
      if (at.mono - silentFrom <= limit) continue;
      Event event;
      // The event tells the whole silence, while the test above counts only from when the watcher
      // could see.
      event.silence = at.mono - missingFrom_;
      event.limit = limit;
      raise(n, Condition::kMissing, at, std::move(event), out);
      n.conditions[static_cast<std::size_t>(Condition::kMissing)].since = silentFrom + limit;
      continue;
    }
    if (n.on.has(Condition::kStale)) continue;
    // Before the silence test, so SLOW can still be raised or cleared in the look that finds the
    // node STALE.
    judgeSlow(n, at, out);
    Duration limit = staleLimit(n);
    // With the last record at 100 s and a limit of 15 s, a look at 117 s raises STALE with `since`
    // at 115 s.
    Duration silentFrom = std::max(n.lastAt, judgedSince_);
    if (at.mono - silentFrom <= limit) continue;
    Event event;
    event.silence = at.mono - n.lastAt;
    event.limit = limit;
    raise(n, Condition::kStale, at, std::move(event), out);
    // The condition began when the limit passed, not at this look.
    n.conditions[static_cast<std::size_t>(Condition::kStale)].since = silentFrom + limit;
    endValueConditions(n, at, out);
  }
}

void NodeTracker::judgeSlow(NodeState& n, Instant at, std::vector<Event>& out) {
  if (n.firstPeriod == 0) return;
  double normalRate = static_cast<double>(kSecond) / static_cast<double>(n.firstPeriod);
  double rate = n.gaps.arrivalRate(at.mono - n.lastAt);
  // A first period of 5 s is 0.2 records a second, so the node is slow below 0.05, fewer than one
  // in 20 s. Reaching the share again restarts the minute.
  if (rate * kSlowShare >= normalRate) {
    n.slowSince.reset();
    if (n.on.has(Condition::kSlow)) clear(n, Condition::kSlow, at, out, nullptr);
    return;
  }
  if (!n.slowSince) n.slowSince = at.mono;
  if (n.on.has(Condition::kSlow) || at.mono - *n.slowSince < kSlowFor) return;
  Event event;
  // An empty rate window gives a rate of 0, which cannot be divided by, so the silence so far
  // stands for the period.
  event.period = rate > 0 ? static_cast<Duration>(static_cast<double>(kSecond) / rate)
                          : at.mono - n.lastAt;
  event.normal = n.firstPeriod;
  raise(n, Condition::kSlow, at, std::move(event), out);
  // Dated from when the minute was up, not from the look that noticed it.
  n.conditions[static_cast<std::size_t>(Condition::kSlow)].since = *n.slowSince + kSlowFor;
}

void NodeTracker::endValueConditions(NodeState& n, Instant at, std::vector<Event>& out) {
  for (Condition c : kValueConditions) {
    if (!n.on.has(c)) continue;
    clear(n, c, at, out, nullptr);
    // Marks the event clear has just appended: the condition ended through silence, not through a
    // better value.
    out.back().silenced = true;
  }
}

// A node heard is STALE before it may go; one that sent nothing but
// broken records is never STALE, and goes after the floor's silence.
bool NodeTracker::mayGo(const NodeState& n, Instant at) const {
  if (n.expected) return false;
  if (n.records == 0) return at.mono - std::max(n.lastHeardAt, judgedSince_) > kForgetFloor;
  if (!n.on.has(Condition::kStale)) return false;
  Duration staleFor = at.mono - n.tally(Condition::kStale).since;
  // The floor first: it spares most nodes the median their limit takes.
  return staleFor > kForgetFloor && staleFor > forgetAfter(staleLimit(n));
}

bool NodeTracker::makeRoom(Instant at, std::vector<Event>& out) {
  // Until the second is over, a new id is refused without a scan, even if a node has become free
  // to go meanwhile.
  if (lastEmptyRoomLook_ && at.mono - *lastEmptyRoomLook_ < kSecond) return false;
  std::size_t chosen = nodes_.size();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (!mayGo(nodes_[i], at)) continue;
    // On a tie the earlier place stays chosen.
    if (chosen == nodes_.size() || nodes_[i].lastHeardAt < nodes_[chosen].lastHeardAt) chosen = i;
  }
  if (chosen == nodes_.size()) {
    lastEmptyRoomLook_ = at.mono;
    return false;
  }
  forget(chosen, at, out);
  return true;
}

// The last node takes the forgotten one's place, so that a departure costs
// two entries of the index, not a pass over every node.
void NodeTracker::forget(std::size_t place, Instant at, std::vector<Event>& out) {
  NodeState& n = nodes_[place];
  Event e;
  e.kind = Event::Kind::kNodeForgotten;
  e.wall = at.wall;
  e.node = n.id;
  // A node with only broken records has no lastAt, so its silence runs from its last message of
  // any kind.
  e.silence = at.mono - (n.records > 0 ? n.lastAt : n.lastHeardAt);
  e.limit = staleLimit(n);
  e.count = static_cast<std::int64_t>(maxNodes_);
  out.push_back(std::move(e));
  ++forgotten_;
  // The index entry is found by the hash of the id, so it must go before the move below overwrites
  // that id.
  byID_.erase(std::hash<std::string_view>()(n.id), place);
  std::size_t last = nodes_.size() - 1;
  if (place != last) {
    // The last node's id is read before it is moved from, and the index follows it to its new
    // place. When the forgotten node is itself the last, both steps are skipped.
    byID_.relocate(std::hash<std::string_view>()(nodes_[last].id), last, place);
    n = std::move(nodes_[last]);
  }
  nodes_.pop_back();
}

}  // namespace emu

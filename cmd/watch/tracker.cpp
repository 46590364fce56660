/*
 * Keeps a running state per node and turns records, and their absence, into events appended to the
 * caller's vector. onRecord feeds the gap history and compares the record's value conditions with
 * those already on, so only a change makes an event. judgeStale reads that history to decide when
 * a silence is too long; STALE is raised nowhere else, so the caller has to run it repeatedly.
 * Spans are measured on the monotonic clock, while events are labelled with wall time.
 */
#include "cmd/watch/tracker.h"

#include <algorithm>

namespace emu {

void GapHistory::add(Duration arrival, Duration stampStep) {
  // Records stamped 5 s apart but arriving 10 ms apart are judged as 5 s, while the rate still
  // sees 10 ms.
  judged_[next_] = std::max(arrival, stampStep);
  arrivals_[next_] = arrival;
  next_ = (next_ + 1) % kKept;
  count_ = std::min(count_ + 1, kKept);
}

Duration GapHistory::median() const {
  if (count_ == 0) return 0;
  // Work on a copy: nth_element reorders, and the ring's order decides which gap is overwritten
  // next. Until the ring is full only the first count_ slots hold gaps. An even count takes the
  // upper middle: 1, 2, 3 and 4 s give 3 s.
  std::array<Duration, kKept> sorted = judged_;
  auto end = sorted.begin() + static_cast<std::ptrdiff_t>(count_);
  auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
  std::nth_element(sorted.begin(), middle, end);
  return *middle;
}

double GapHistory::arrivalRate() const {
  Duration total = 0;
  for (std::size_t i = 0; i < count_; ++i) total += arrivals_[i];
  // Two gaps of 0.5 s give 2 per second; a zero total yields 0 instead of a division by zero.
  return total > 0 ? static_cast<double>(count_) * kSecond / static_cast<double>(total) : 0;
}

ConditionSet NodeState::active() const {
  ConditionSet set;
  for (Condition c : kAllConditions) {
    if (tally(c).on) set.add(c);
  }
  return set;
}

NodeTracker::NodeTracker(Thresholds limits, Duration staleLimit)
    : limits_(limits), fixedStaleLimit_(staleLimit) {}

NodeState& NodeTracker::node(std::string_view id) {
  if (auto found = byID_.find(id); found != byID_.end()) return *found->second;
  NodeState& fresh = nodes_.emplace_back();
  fresh.id = std::string(id);
  // The key is a view into the node's own id. Growing a deque at its end leaves its elements in
  // place, so keys and pointers hold as long as nodes are never removed and ids never change.
  byID_.emplace(fresh.id, &fresh);
  return fresh;
}

const NodeState* NodeTracker::find(std::string_view id) const {
  auto found = byID_.find(id);
  return found == byID_.end() ? nullptr : found->second;
}

void NodeTracker::raise(NodeState& n, Condition c, Instant at, Event event,
                        std::vector<Event>& out) {
  ConditionTally& t = n.conditions[static_cast<std::size_t>(c)];
  t.on = true;
  t.since = at.mono;
  ++t.raised;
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
  event.lasted = at.mono - t.since;
  if (m != nullptr) event.values = *m;
  t.total += event.lasted;
  t.on = false;
  out.push_back(std::move(event));
}

void NodeTracker::onRecord(const nodeMetric& m, std::int64_t skew, Instant at,
                           std::vector<Event>& out) {
  NodeState& n = node(m.NodeID);
  if (n.records > 0) {
    // Must run before lastAt and last are overwritten below, as both steps are measured from the
    // previous record.
    n.gaps.add(at.mono - n.lastAt, (m.TS - n.last.TS) * kSecond);
  } else {
    n.firstAt = at.mono;
  }
  ++n.records;
  n.lastAt = at.mono;
  n.lastWall = at.wall;
  n.maxSkew = std::max(n.maxSkew, skew < 0 ? -skew : skew);
  n.last = m;

  if (n.tally(Condition::kStale).on) clear(n, Condition::kStale, at, out, &m);
  ConditionSet now = valueConditions(m, limits_);
  for (Condition c : kAllConditions) {
    if (c == Condition::kStale) continue;
    bool on = n.tally(c).on;
    if (now.has(c) && !on) {
      Event event;
      event.values = m;
      raise(n, c, at, std::move(event), out);
    } else if (!now.has(c) && on) {
      clear(n, c, at, out, &m);
    }
  }
}

void NodeTracker::onViolation(std::string_view id, Instant) {
  if (id.empty()) {
    ++unnamedViolations_;
    return;
  }
  ++node(id).violations;
}

void NodeTracker::onLink(bool up, Instant at) {
  // Only a change from down to up restarts the count; a repeated "up" must not keep putting STALE
  // off.
  if (up && !linkUp_) judgedSince_ = at.mono;
  linkUp_ = up;
}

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
  if (!gap) return 0;
  // A median of 5 s gives 15 s, one of 0.2 s gives the 1 s floor. Even a zero median ends at the
  // floor, so 0 only ever means no limit is known.
  return std::max(kStaleFloor, kStaleGapFactor * *gap);
}

void NodeTracker::judgeStale(Instant at, std::vector<Event>& out) {
  if (!linkUp_) return;
  if (fixedStaleLimit_ == 0) fleetGap_ = fleetMedianGap();
  for (NodeState& n : nodes_) {
    // A node known only by its violations has no last arrival to measure silence from.
    if (n.records == 0 || n.tally(Condition::kStale).on) continue;
    Duration limit = staleLimit(n);
    if (limit == 0) continue;
    // With the last record at 90 s, a reconnect at 100 s and a limit of 15 s, STALE comes after
    // 115 s, though the event's silence still counts from 90 s.
    Duration silentFrom = std::max(n.lastAt, judgedSince_);
    if (at.mono - silentFrom <= limit) continue;
    Event event;
    event.silence = at.mono - n.lastAt;
    event.limit = limit;
    raise(n, Condition::kStale, at, std::move(event), out);
    // The condition began when the limit passed, not at this look.
    n.conditions[static_cast<std::size_t>(Condition::kStale)].since = silentFrom + limit;
  }
}

}  // namespace emu

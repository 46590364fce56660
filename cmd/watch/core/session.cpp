/*
 * Turns received messages, link changes and clock ticks into events waiting in pending_, running
 * counters and the end summary. A message is checked first: a failing one goes through the
 * violation path, with its line budget and repeat counts, a sound one to the tracker and the
 * scenario judge. Periodic looks drive staleness, pauses and the held counts, on the caller's
 * ticks when live and on the replay's clock while a stream's past is read. A replay runs as
 * beginReplay, messages with replayTo, then catchUp. onEnd must precede the last takeEvents, or
 * counts still held go untold.
 */
#include "cmd/watch/core/session.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "lib/scenario.h"

namespace emu {

WatchSession::WatchSession(const SessionSettings& settings, Instant start)
    : settings_(settings),
      tracker_(settings.limits, settings.staleLimit, settings.maxNodes),
      failOn_(settings.failOn),
      start_(start),
      pauses_(settings.tick) {
  // link_ starts as kConnected, so the tracker is told the same; onNoServer later turns both down
  // together.
  tracker_.onLink(true, start);
  std::vector<std::string> expected = settings.nodes;
  if (!settings.expect.empty()) {
    judge_ = ScenarioJudge::forScenario(settings.expect, settings.limits);
    // The scenario's nodes go to the tracker but not into settings_.nodes, so missingAtEnd in the
    // summary names only nodes given there.
    for (const nodeSpec& n : lookupScenario(settings.expect)->build()) expected.push_back(n.nodeID);
  }
  tracker_.expect(expected, start);
  rate_.sample(start.mono, 0);
}

void WatchSession::onMessage(std::string_view subject, std::string_view payload, Instant at) {
  std::int64_t nowSeconds = at.wall / kSecond;
  RecordCheck check = checker_.check(subject, payload, nowSeconds, metric_);
  bool late = false;
  // A negative skew puts the stamp behind the clock: at second 1000 a skew of -30 gives 970, and
  // the second check runs as if it were 970. If that check fails too, or the tracker does not take
  // the record as late, the first clock violation stands.
  if (check.violation == ViolationKind::kClock && check.skew < 0) {
    // Sound as of its own time stamp, and late by the node's arrivals:
    // held by its publisher through an outage, not made wrong.
    std::int64_t ts = 0;
    if (!__builtin_add_overflow(nowSeconds, check.skew, &ts)) {
      RecordCheck asOfItsTime = checker_.check(subject, payload, ts, metric_);
      if (asOfItsTime.ok() && tracker_.onLateRecord(asOfItsTime.nodeID, ts, at)) {
        check = std::move(asOfItsTime);
        late = true;
      }
    }
  }
  if (settings_.recordLine != nullptr && (!settings_.brokenOnly || !check.ok())) {
    // The size is tested before the append, so the buffer can pass the limit by the last line.
    // takeRecordLines empties it, and lines are kept again.
    if (recordLines_.size() < kRecordLinesHeldBytes) {
      settings_.recordLine(recordLines_, subject, payload, at.wall, check);
    } else {
      ++recordLinesSkipped_;
    }
  }
  if (!check.ok()) {
    reportViolation(subject, payload, check, at);
    return;
  }
  // A late record's values are history: the node's state is its current
  // records'.
  if (late) return;
  ++records_;
  if (replaying_) ++backlogRecords_;
  tracker_.onRecord(metric_, check.skew, at, pending_);
  if (judge_) judge_->onRecord(metric_);
}

void WatchSession::onHistory(std::string_view subject, std::string_view payload, Instant at) {
  // Checked against the arrival time passed in, not the present, so an old record's age is no
  // clock fault. Its events go to historyEvents_, for endHistory to sift.
  RecordCheck check = checker_.check(subject, payload, at.wall / kSecond, metric_);
  if (!check.ok()) return;
  ++historyRecords_;
  tracker_.onRecord(metric_, check.skew, at, historyEvents_);
}

void WatchSession::endHistory() {
  // Of the conditions raised and cleared in the past, only the last raise
  // of each still raised tells the state the watch starts from: looking
  // from the end, the first raise of a node's condition is its last.
  std::vector<Event> kept;
  std::unordered_set<std::string> told;
  for (auto e = historyEvents_.rbegin(); e != historyEvents_.rend(); ++e) {
    if (e->kind == Event::Kind::kCleared) continue;
    if (e->kind == Event::Kind::kRaised) {
      const NodeState* n = tracker_.find(e->node);
      // The NUL keeps node and condition apart in the key. A condition raised at 10:00, cleared,
      // and raised again at 10:10 is met from the end: 10:10 enters the set and is kept if still
      // on, and 10:00 finds its key taken and is dropped.
      bool last = told.insert(e->node + '\0' + std::string(conditionName(e->condition))).second;
      if (!last || n == nullptr || !n->on.has(e->condition)) continue;
    }
    kept.push_back(std::move(*e));
  }
  // kept was filled newest first; the reverse iterators restore oldest first.
  pending_.insert(pending_.end(), std::make_move_iterator(kept.rbegin()),
                  std::make_move_iterator(kept.rend()));
  historyEvents_.clear();
  historyEvents_.shrink_to_fit();
}

void WatchSession::beginReplay(Instant from, Duration window) {
  start_ = from;
  replaying_ = true;
  replayClock_ = from;
  if (window > 0) windowEnd_ = Instant{from.mono + window, from.wall + window};
  tracker_.expect({}, from);  // MISSING counts from the window's start
  // The constructor's samples belong to another clock reading, so the rate and the pause watch
  // both begin again at `from`.
  rate_ = RecentRate();
  rate_.sample(from.mono, 0);
  pauses_.restart(from.mono);
}

void WatchSession::replayTo(Instant at) {
  if (windowEnd_ && at.mono > windowEnd_->mono) at = *windowEnd_;
  // Looks fall on whole ticks counted from `from`. With `at` 500 ms past the clock they run at 200
  // and 400 ms, and the remaining 100 ms waits for the next call. An `at` behind the clock does
  // nothing.
  while (at.mono - replayClock_.mono >= kReplayTick) {
    replayClock_.mono += kReplayTick;
    replayClock_.wall += kReplayTick;
    look(replayClock_);
  }
}

void WatchSession::catchUp(Instant now) {
  if (!replaying_) return;
  replayTo(now);
  // replaying_ stays true here on purpose: onTick then goes on ignoring the caller's clock, and
  // endAt goes on giving the window's end.
  if (windowEnd_ && windowEnd_->mono <= now.mono) return;
  replaying_ = false;
  // The replay's looks ended with its last one: the time since is no pause.
  pauses_.restart(now.mono);
}

Instant WatchSession::endAt(Instant now) const {
  if (windowEnd_ && replaying_ && windowEnd_->mono < now.mono) return *windowEnd_;
  return now;
}

void WatchSession::onStreamPlace(std::uint64_t sequence, std::uint64_t backlog) {
  streamPlace_.lastSequence = sequence;
  streamPlace_.backlog = backlog;
}

void WatchSession::reportViolation(std::string_view subject, std::string_view payload,
                                   RecordCheck& check, Instant at) {
  ++violations_;
  // Called for every violation, shown or not, so the tracker's figures do not depend on the line
  // budget. It must come before check.reason is moved into the event.
  tracker_.onViolation(check.nodeID, check.violation, check.reason, at, pending_);
  Event e;
  e.kind = Event::Kind::kViolation;
  e.wall = at.wall;
  e.node = std::string(check.nodeID);
  e.subject = std::string(subject);
  e.violation = check.violation;
  e.reason = std::move(check.reason);
  e.member = std::move(check.member);
  e.seen = std::move(check.seen);
  e.expected = std::move(check.expected);
  e.head = std::string(payload.substr(0, kPayloadHeadBytes));

  // The subject and reason are not in the key: one node's violations of one kind share a count
  // whatever subject they came on.
  std::string key = e.node;
  key += '\0';
  key += violationToken(e.violation);
  auto repeat = repeats_.find(key);
  if (repeat != repeats_.end()) {
    ++repeat->second.count;
    repeat->second.last = std::move(e);
    return;
  }
  if (!takeLineSlot(at)) {
    ++suppressed_;
    return;
  }
  // Only a pair whose line was shown has its repeats counted: the others
  // are in the count of the lines not shown, and their next violation is
  // shown whole when the budget allows.
  repeats_.emplace(std::move(key), Repeats{at.mono, 0, {}});
  pending_.push_back(std::move(e));
}

void WatchSession::startSecond(Instant at) {
  std::int64_t second = at.wall / kSecond;
  // Compared for inequality, so a wall clock set back also opens a fresh budget. The count's own
  // line takes no slot from it.
  if (second == shownSecond_) return;
  flushSuppressed(at);
  shownSecond_ = second;
  shownInSecond_ = 0;
}

bool WatchSession::takeLineSlot(Instant at) {
  startSecond(at);
  if (shownInSecond_ == kViolationsShownPerSecond) return false;
  ++shownInSecond_;
  return true;
}

void WatchSession::flushRepeats(Instant at, bool all) {
  for (auto it = repeats_.begin(); it != repeats_.end();) {
    Repeats& r = it->second;
    if (!all && at.mono - r.shownAt < kRepeatInterval) {
      ++it;
      continue;
    }
    if (r.count == 0) {
      // Without the entry, the pair's next violation is shown whole again.
      it = repeats_.erase(it);
      continue;
    }
    if (takeLineSlot(at)) {
      // r.last is left moved-from; the count of zero set below keeps it from being read until a
      // new repeat fills it. With a violation shown at 0 s and nine repeats by 9 s, the look at 10
      // s tells nine, and a quiet interval after that erases the entry.
      Event e = std::move(r.last);
      e.kind = Event::Kind::kRepeated;
      e.wall = at.wall;
      e.count = r.count;
      e.lasted = at.mono - r.shownAt;
      pending_.push_back(std::move(e));
    } else {
      // Adds the violations, not the line: seven repeats without a slot raise the count by seven.
      suppressed_ += r.count;
    }
    r.shownAt = at.mono;
    r.count = 0;
    ++it;
  }
}

void WatchSession::flushSuppressed(Instant at) {
  if (suppressed_ == 0) return;
  Event e;
  e.kind = Event::Kind::kSuppressed;
  e.wall = at.wall;
  e.count = suppressed_;
  pending_.push_back(std::move(e));
  suppressed_ = 0;
}

void WatchSession::onNoServer(std::string error, Instant at) {
  link_ = LinkState::kNoServer;
  everConnected_ = false;
  // Marks the start of the wait for a server, which onLink turns into waitedForServer_; it adds
  // neither to outages_ nor to offline_.
  downSince_ = at.mono;
  noServerError_ = error;
  Event e;
  e.kind = Event::Kind::kNoServer;
  e.wall = at.wall;
  e.reason = std::move(error);
  pending_.push_back(std::move(e));
  tracker_.onLink(false, at);
}

bool WatchSession::onLink(LinkState state, Instant at) {
  bool wasUp = link_ == LinkState::kConnected;
  bool up = state == LinkState::kConnected;
  Event e;
  e.wall = at.wall;
  if (link_ == LinkState::kNoServer) {
    // link_ stays kNoServer through failed retries, so they are not told as outages.
    if (!up) return false;
    everConnected_ = true;
    waitedForServer_ = at.mono - downSince_;
    e.kind = Event::Kind::kConnected;
    e.lasted = waitedForServer_;
    pending_.push_back(std::move(e));
  } else if (wasUp && !up) {
    // A pause before the loss is told as a pause; the outage counts from here.
    if (!replaying_) lookForPause(at);
    ++outages_;
    downSince_ = at.mono;
    e.kind = Event::Kind::kDisconnected;
    pending_.push_back(std::move(e));
  } else if (!wasUp && up) {
    offline_ += at.mono - downSince_;
    e.kind = Event::Kind::kReconnected;
    e.lasted = at.mono - downSince_;
    pending_.push_back(std::move(e));
  }
  // A change between two down states reaches here through no branch: no event is made and
  // downSince_ stays, so the outage is counted once, from its beginning.
  link_ = state;
  tracker_.onLink(up, at);
  // The time without a connection was counted as such, not as a pause.
  if (up && !wasUp) pauses_.restart(at.mono);
  return wasUp != up;
}

void WatchSession::onStreamFault(std::string error, Instant at) {
  if (link_ != LinkState::kConnected) return;
  if (!replaying_) lookForPause(at);
  ++outages_;
  downSince_ = at.mono;
  Event e;
  e.kind = Event::Kind::kStreamFault;
  e.wall = at.wall;
  e.reason = std::move(error);
  pending_.push_back(std::move(e));
  link_ = LinkState::kStreamFault;
  tracker_.onLink(false, at);
}

void WatchSession::lookForPause(Instant at) {
  if (link_ != LinkState::kConnected) return;
  std::optional<Pause> ended = pauses_.look(at.mono, [this] { return tracker_.shortestLimit(); });
  if (!ended) return;
  tracker_.judgeAfresh(at);
  Event e;
  e.kind = Event::Kind::kPaused;
  e.wall = at.wall;
  e.lasted = ended->lasted;
  pending_.push_back(std::move(e));
}

void WatchSession::onTick(Instant at) {
  if (!replaying_) look(at);
}

void WatchSession::look(Instant at) {
  // The pause comes first: judgeAfresh has to reset the tracker before judgeStale, or the
  // watcher's own standstill would be held against the nodes.
  lookForPause(at);
  tracker_.judgeStale(at, pending_);
  // Needed even when no violation arrives, so that the last second's hidden count is still told.
  startSecond(at);
  flushRepeats(at, false);
  rate_.sample(at.mono, records_);
}

void WatchSession::onEnd(Instant at) {
  // Repeats go first because those without a slot join suppressed_, which the next call tells.
  flushRepeats(at, true);
  flushSuppressed(at);
}

std::string WatchSession::takeRecordLines() {
  std::string lines;
  lines.swap(recordLines_);
  return lines;
}

std::vector<Event> WatchSession::takeEvents() {
  std::vector<Event> events;
  events.swap(pending_);
  return events;
}

WatchMetrics WatchSession::metrics(std::int64_t dropped) const {
  WatchMetrics m;
  m.version = EMULATOR_VERSION;
  m.connected = link_ == LinkState::kConnected;
  m.records = records_;
  m.dropped = dropped;
  m.outages = outages_;
  m.pauses = pauses_.count();
  m.paused = pauses_.total();
  m.refusedRecords = tracker_.refusedRecords();
  m.forgotten = tracker_.forgotten();
  m.unnamedViolations = tracker_.unnamedViolationKinds();
  m.nodes.reserve(tracker_.nodes().size());
  for (const NodeState& n : tracker_.nodes()) {
    NodeMetrics& nm = m.nodes.emplace_back();
    nm.id = n.id;
    nm.heard = n.records > 0;
    nm.last = n.last;
    nm.lastWall = n.lastWall;
    nm.on = n.on;
    for (Condition c : kAllConditions) {
      if (n.tally(c).raised == 0) continue;
      nm.everOn.add(c);
      // Timed up to the tracker's last judgement, as no clock is passed in here; the summary times
      // up to its `end`.
      nm.timeOn[static_cast<std::size_t>(c)] = n.timeOn(c, tracker_.judgedAt());
    }
    nm.staleLimit = tracker_.staleLimit(n);
    nm.records = n.records;
    nm.violations = n.violationKinds;
    nm.lateRecords = n.lateRecords;
  }
  if (settings_.stream) m.stream = streamPlace_;
  return m;
}

Summary WatchSession::summary(Instant end, std::int64_t dropped) const {
  Summary s;
  s.window = end.mono - start_.mono;
  s.endWall = end.wall;
  s.records = records_;
  s.lateRecords = tracker_.lateRecords();
  s.violations = violations_;
  s.unnamedViolations = tracker_.unnamedViolations();
  s.dropped = dropped;
  s.outages = outages_;
  s.pauses = pauses_.count();
  s.paused = pauses_.total();
  s.refusedRecords = tracker_.refusedRecords();
  s.maxNodes = tracker_.maxNodes();
  s.forgotten = tracker_.forgotten();
  if (settings_.stream) {
    s.streamHistory = historyRecords_;
    s.streamBacklog = backlogRecords_;
  }
  for (Condition c : kAllConditions) {
    if (failOn_.has(c) && tracker_.timesRaised(c) > 0) {
      s.failedOn.push_back({c, tracker_.timesRaised(c)});
    }
  }
  bool down = link_ == LinkState::kReconnecting || link_ == LinkState::kStreamFault;
  // An outage still open is added up to the end: 30 s before plus 5 s running gives 35 s. Waiting
  // for a first server is left out, as waitedForServer holds it.
  s.offline = offline_ + (down ? end.mono - downSince_ : 0);
  s.neverConnected = !everConnected_;
  s.noServerError = noServerError_;
  s.waitedForServer = link_ == LinkState::kNoServer ? end.mono - downSince_ : waitedForServer_;
  // MISSING, or not yet: a window shorter than the limit did not see the
  // node either.
  for (const std::string& id : settings_.nodes) {
    const NodeState* n = tracker_.find(id);
    if (n != nullptr && n->records == 0 && n->lateRecords == 0) s.missingAtEnd.push_back(id);
  }
  for (const NodeState& n : tracker_.nodes()) {
    NodeSummary ns;
    ns.id = n.id;
    ns.records = n.records;
    ns.lateRecords = n.lateRecords;
    // Records span one period fewer than their number: five over 40 s give 10 s. A single record
    // has no period, and the test also avoids dividing by zero.
    ns.meanPeriod = n.records > 1 ? (n.lastAt - n.firstAt) / (n.records - 1) : 0;
    ns.violations = n.violations;
    ns.expected = n.expected;
    ns.maxSkew = n.maxSkew;
    for (Condition c : kAllConditions) {
      ns.conditions[static_cast<std::size_t>(c)] = {n.tally(c).raised, n.timeOn(c, end.mono)};
    }
    s.nodes.push_back(std::move(ns));
  }
  std::sort(s.nodes.begin(), s.nodes.end(), worseFirst);
  if (judge_) {
    s.scenario = std::string(judge_->scenario());
    s.mismatches = judge_->verdict(tracker_, end.mono);
  }
  return s;
}

}  // namespace emu

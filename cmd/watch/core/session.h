// One watch from start to end, without I/O: every message as received goes
// through the contract check, the node tracker and the -expect judge; the
// events wait for the view to take them; the header's figures and the end
// summary are read off it. The clocks come with every call.

#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cmd/watch/core/event.h"
#include "cmd/watch/core/expect.h"
#include "cmd/watch/core/link.h"
#include "cmd/watch/core/metrics.h"
#include "cmd/watch/core/pause.h"
#include "cmd/watch/core/rate.h"
#include "cmd/watch/core/record.h"
#include "cmd/watch/core/summary.h"
#include "cmd/watch/core/tracker.h"

namespace emu {

// Lines of violations shown per second of the wall clock, the lines of
// repeats among them; the violations past it are counted in one line a
// second, so a producer sending nothing but garbage, on however many
// subjects, cannot flood the view or the journal behind it.
constexpr std::int64_t kViolationsShownPerSecond = 20;

// After a violation of one node and kind is shown, the next ones of that
// node and kind are counted, and the count shown once per interval with the
// last of them, so a producer sending the same bad record every second
// makes one line every interval, not one every second. An interval without
// one ends the count: the next is shown whole again. A count whose line
// finds the second's lines spent joins the count of those not shown.
constexpr Duration kRepeatInterval = 10 * kSecond;

// The bytes of record lines of -view records held for the view at most;
// past it, lines are counted and not kept, so a reader that does not keep
// up cannot grow the watcher's memory.
constexpr std::size_t kRecordLinesHeldBytes = 16 << 20;

// How often the clock of a replayed window looks (beginReplay): as often
// as the live loop does, so that a condition is raised when a live watcher
// would have raised it.
constexpr Duration kReplayTick = 200 * kMillisecond;

// Appends the line of -view records, with its newline, for a message that
// arrived at `wall` (record_line.h: the line is the views', the session
// only holds the lines for the view to take).
using RecordLineWriter = void (*)(std::string& out, std::string_view subject,
                                  std::string_view payload, Duration wall,
                                  const RecordCheck& check);

struct SessionSettings {
  Thresholds limits;
  Duration staleLimit = 0;                // 0: automatic
  std::string expect;                     // a scenario name, or empty
  RecordLineWriter recordLine = nullptr;  // -view records: a line per message; null for none
  bool brokenOnly = false;                // only for the messages that broke the contract
  std::vector<std::string> nodes;         // -nodes; -expect adds its scenario's fleet
  std::size_t maxNodes = kDefaultMaxNodes;
  ConditionSet failOn;  // -fail-on: any of them raised in the window fails the check
  // The period onTick is called at, by which the watcher's own pauses are
  // told (pause.h); 0 for a caller whose ticks follow no period.
  Duration tick = 0;
  bool stream = false;  // -stream: the records come from a stream, which kept the fleet's past
};

class WatchSession {
 public:
  // `settings.expect`, when given, must name a scenario of the table.
  WatchSession(const SessionSettings& settings, Instant start);

  void onMessage(std::string_view subject, std::string_view payload, Instant at);
  // A record that the stream kept from before the watch, at the time it was
  // stored: the tracker learns the node's state, period and last arrival
  // from it, while the window counts neither it nor a fault of it.
  void onHistory(std::string_view subject, std::string_view payload, Instant at);
  // The end of what the stream kept: each condition the fleet's past left
  // raised is told as an event, at the time it was raised.
  void endHistory();
  // A window judged from the stream's past (-from): the watch begins at
  // `from`, before the stream's past is read, and lasts `window` (0: no
  // end). Until catchUp the session keeps a clock of its own, moved by the
  // stored times of the records it replays and looking every kReplayTick,
  // so that it judges as a live watcher would have; the caller's ticks are
  // not taken meanwhile.
  void beginReplay(Instant from, Duration window);
  bool replaying() const { return replaying_; }
  // The replay's clock moved on to `at`, with the looks due on the way.
  void replayTo(Instant at);
  // What the stream kept has been read, as of `now`. A window that ended
  // before now is judged to its end, and the session keeps it so: nothing
  // after it counts. Any other goes on live from now.
  void catchUp(Instant now);
  // Whether `at` lies beyond the end of a replayed window.
  bool afterWindow(Instant at) const { return windowEnd_ && at.mono >= windowEnd_->mono; }
  // The end a summary is taken at: `now`, or the end of a replayed window
  // that ended before it.
  Instant endAt(Instant now) const;
  // When the window began: the watch's start, or a replay's `from`.
  Instant start() const { return start_; }

  // With a stream: the place of the last record judged, and how many the
  // stream holds that the watcher has yet to judge.
  void onStreamPlace(std::uint64_t sequence, std::uint64_t backlog);
  // The stream's sequence of the last record judged; 0 before any.
  std::uint64_t judgedThrough() const { return streamPlace_.lastSequence; }
  // True when the link went down or came back up; the first connection is
  // no change, unless the servers were away at the start (onNoServer).
  bool onLink(LinkState state, Instant at);
  // Connected, the stream gives no records: an outage of the watcher's own
  // until onLink(kConnected), told with `error`; none while the link is
  // down already.
  void onStreamFault(std::string error, Instant at);
  // No server at the start: the client keeps trying, and the window has no
  // connection until onLink(kConnected); `error` is the client's text.
  void onNoServer(std::string error, Instant at);
  // The periodic look: the watcher's own pause since the last one (an
  // event, and STALE counted afresh), STALE, the records-per-second figure,
  // the repeats counted, and the count of violations not shown in the
  // second that ended.
  void onTick(Instant at);

  // The end of the watch: the repeats counted so far are told at once, as
  // many as the second's lines allow, and then the count of the violations
  // not shown.
  void onEnd(Instant at);

  // The events since the last call, oldest first.
  std::vector<Event> takeEvents();
  // The record lines since the last call, and how many were
  // not kept for want of room since the watch began.
  std::string takeRecordLines();
  std::int64_t recordLinesSkipped() const { return recordLinesSkipped_; }

  LinkState link() const { return link_; }
  std::int64_t records() const { return records_; }
  std::int64_t violations() const { return violations_; }
  // Records per second over the rate window, as of the last tick.
  double recordsPerSecond() const { return rate_.perSecond(); }
  const NodeTracker& tracker() const { return tracker_; }
  // The watcher's last pause while the table tells it (kPauseTold).
  std::optional<Pause> recentPause(Duration now) const { return pauses_.recent(now); }

  Summary summary(Instant end, std::int64_t dropped) const;
  // What a scrape of /metrics shows now.
  WatchMetrics metrics(std::int64_t dropped) const;

 private:
  void reportViolation(std::string_view subject, std::string_view payload, RecordCheck& check,
                       Instant at);
  // A pause is looked for while the connection is up: an outage's time is
  // counted as the outage's.
  void lookForPause(Instant at);
  // onTick's looks, at `at`, from the caller's clock or the replay's.
  void look(Instant at);
  // A new second of the wall clock first tells how many violations the
  // last one did not show, then shows lines afresh.
  void startSecond(Instant at);
  // Whether one more line of violations may be shown in the second of `at`.
  bool takeLineSlot(Instant at);
  void flushSuppressed(Instant at);
  // The counts of repeats whose interval has passed, or all of them.
  void flushRepeats(Instant at, bool all);

  SessionSettings settings_;
  RecordChecker checker_;
  NodeTracker tracker_;
  std::unique_ptr<ScenarioJudge> judge_;
  ConditionSet failOn_;
  nodeMetric metric_;
  std::vector<Event> pending_;
  Instant start_;
  LinkState link_ = LinkState::kConnected;
  Duration downSince_ = 0;
  bool everConnected_ = true;  // false from onNoServer to the first connection
  Duration waitedForServer_ = 0;
  std::string noServerError_;
  std::int64_t outages_ = 0;
  Duration offline_ = 0;
  PauseWatch pauses_;
  std::int64_t records_ = 0;
  std::int64_t violations_ = 0;
  std::int64_t shownSecond_ = 0;  // the wall-clock second violations are being counted in
  std::int64_t shownInSecond_ = 0;
  std::int64_t suppressed_ = 0;
  // By node id and violation token, for the pairs whose violation was shown.
  struct Repeats {
    Duration shownAt = 0;  // monotonic; the count runs from here
    std::int64_t count = 0;
    Event last;
  };
  std::unordered_map<std::string, Repeats> repeats_;
  std::vector<Event> historyEvents_;  // what the stream's past raised, until its end
  std::int64_t historyRecords_ = 0;
  std::int64_t backlogRecords_ = 0;  // judged while replaying
  StreamMetrics streamPlace_;
  std::string recordLines_;
  std::int64_t recordLinesSkipped_ = 0;
  RecentRate rate_;
  bool replaying_ = false;
  Instant replayClock_;               // the replay's last look
  std::optional<Instant> windowEnd_;  // of a replayed window with an end
};

}  // namespace emu

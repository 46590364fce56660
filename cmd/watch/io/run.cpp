#include "cmd/watch/io/run.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "cmd/watch/core/session.h"
#include "cmd/watch/io/line_output.h"
#include "cmd/watch/io/metrics_endpoint.h"
#include "cmd/watch/io/process_metrics.h"
#include "cmd/watch/io/screen.h"
#include "cmd/watch/io/subscription.h"
#include "cmd/watch/io/terminal.h"
#include "cmd/watch/text/event_format.h"
#include "cmd/watch/text/record_line.h"
#include "cmd/watch/text/snapshot.h"
#include "cmd/watch/text/summary.h"
#include "lib/logger.h"
#include "lib/natsurl.h"
#include "lib/stopsignals.h"
#include "lib/tickwait.h"

namespace emu {

namespace {

Instant now() {
  timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  return {monotonicNow(), static_cast<Duration>(wall.tv_sec) * kSecond + wall.tv_nsec};
}

// The instant a record the server stored at `storedWall` (its clock)
// arrived, on both of the watcher's clocks: as long ago as the wall clock
// says, and never later than now, whatever the two hosts' clocks differ by.
Instant storedInstant(Duration storedWall) {
  Instant at = now();
  Duration ago = std::max<Duration>(0, at.wall - storedWall);
  return {at.mono - ago, at.wall - ago};
}

// Whether the reader of standard output has gone, without writing to it: a
// pipe whose reading end is closed polls as an error, a terminal hung up
// as a hangup. A view with nothing to write would otherwise go on until its
// next event, which on a steady stream may never come.
bool stdoutGone() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

// `firstAwaited`: the connection that came after no server at the start.
std::string_view linkLogLine(LinkState state, bool firstAwaited) {
  if (firstAwaited) return "[emulator-watch] соединение установлено";
  switch (state) {
    case LinkState::kConnected: return "[emulator-watch] соединение восстановлено";
    case LinkState::kReconnecting: return "[emulator-watch] соединение потеряно, переподключение";
    case LinkState::kNoServer: return "[emulator-watch] нет соединения";
    case LinkState::kStreamFault: return "";
  }
  return "";
}

// The session behind its lock, fed by the client's threads. In the table
// view nothing is logged meanwhile: the screen shows the state instead.
// With a message limit (-count) the messages after it are left out, so that
// the window holds exactly that many.
class Feed final : public SubscriptionListener {
 public:
  Feed(const SessionSettings& settings, bool logs, std::string servers, std::int64_t limit)
      : session_(settings, now()), logs_(logs), servers_(std::move(servers)), limit_(limit) {}

  void onMessage(std::string_view subject, std::string_view payload) override {
    Instant at = now();
    std::lock_guard<std::mutex> lock(mu_);
    takeLocked(subject, payload, at);
  }
  // A record of the stream arrived when the server stored it.
  void onStoredMessage(const StoredMessage& m) override {
    Instant at = storedInstant(m.storedAt);
    std::lock_guard<std::mutex> lock(mu_);
    if (session_.afterWindow(at)) return;
    if (session_.replaying()) session_.replayTo(at);
    if (takeLocked(m.subject, m.payload, at)) session_.onStreamPlace(m.sequence, m.pending);
  }
  void onWindowStart(Duration fromWall, Duration window) override {
    Instant at = storedInstant(fromWall);
    std::lock_guard<std::mutex> lock(mu_);
    session_.beginReplay(at, window);
  }
  void onStreamCaughtUp() override {
    Instant at = now();
    std::lock_guard<std::mutex> lock(mu_);
    session_.catchUp(at);
  }
  void onStreamHistory(const StoredMessage& m) override {
    Instant at = storedInstant(m.storedAt);
    std::lock_guard<std::mutex> lock(mu_);
    session_.onHistory(m.subject, m.payload, at);
    session_.onStreamPlace(m.sequence, m.pending);
  }
  void onStreamHistoryEnd() override {
    std::lock_guard<std::mutex> lock(mu_);
    session_.endHistory();
  }
  // Whether the message limit has been reached.
  bool full() {
    std::lock_guard<std::mutex> lock(mu_);
    return limit_ > 0 && taken_ >= limit_;
  }
  void onLink(LinkState state) override {
    Instant at = now();
    bool changed;
    bool firstAwaited;
    bool streamBack;
    {
      std::lock_guard<std::mutex> lock(mu_);
      firstAwaited = session_.link() == LinkState::kNoServer;
      streamBack = session_.link() == LinkState::kStreamFault && state == LinkState::kConnected;
      changed = session_.onLink(state, at);
    }
    // The first connection is reported by the banner, not as restored.
    if (logs_ && streamBack) {
      logLine("[emulator-watch] поток снова отдаёт записи");
    } else if (logs_ && changed) {
      logLine(linkLogLine(state, firstAwaited));
    }
  }
  // Told as a tick's event is (logPauses), where the table view can leave
  // it to its header.
  void onStreamFault(std::string error) override {
    Instant at = now();
    std::lock_guard<std::mutex> lock(mu_);
    session_.onStreamFault(std::move(error), at);
  }
  void onNoServer(std::string error) override {
    Instant at = now();
    {
      std::lock_guard<std::mutex> lock(mu_);
      session_.onNoServer(error, at);
    }
    if (logs_) {
      logLine("[emulator-watch] нет соединения с NATS " + servers_ + ": " + error +
              "; повторяю попытки");
    }
  }
  void onServerError(std::string line) override {
    if (logs_) writeStderr(line);
    std::lock_guard<std::mutex> lock(mu_);
    lastServerError_ = line.substr(0, line.find('\n'));
  }

  template <typename Use>
  auto withSession(Use use) {
    std::lock_guard<std::mutex> lock(mu_);
    return use(session_, lastServerError_);
  }

 private:
  // The message to the session, unless the limit was reached; under mu_.
  bool takeLocked(std::string_view subject, std::string_view payload, Instant at) {
    if (limit_ > 0 && taken_ >= limit_) return false;
    ++taken_;
    session_.onMessage(subject, payload, at);
    return true;
  }

  std::mutex mu_;
  WatchSession session_;
  std::string lastServerError_;
  bool logs_;
  std::string servers_;  // -nats, credentials masked
  std::int64_t limit_;
  std::int64_t taken_ = 0;
};

// The view to run: auto is the table on a terminal that can show it, else
// the lines, with a note when standard output is a terminal that cannot.
// The table asked for by name on no such terminal is fatal, before any
// connection is made.
// The wide-character ncurses draws UTF-8 only under a UTF-8 character
// type; numbers are never formatted through the locale, so only that part
// of it is taken.
View resolvedView(View view) {
  if (view != View::kAuto && view != View::kTable) return view;
  std::string why;
  std::string note;
  if (tableTerminal(why) && screenCharacters(note, why)) {
    if (!note.empty()) logLine("[emulator-watch] " + note);
    return View::kTable;
  }
  if (view == View::kTable) logFatal("[emulator-watch] " + why);
  if (isatty(STDOUT_FILENO)) logLine("[emulator-watch] " + why + ", вид lines");
  return View::kLines;
}

// The watcher's own: its connection, and its pause.
bool watchersOwnEvent(const Event& e) {
  return e.kind == Event::Kind::kDisconnected || e.kind == Event::Kind::kReconnected ||
         e.kind == Event::Kind::kNoServer || e.kind == Event::Kind::kConnected ||
         e.kind == Event::Kind::kPaused || e.kind == Event::Kind::kStreamFault;
}

// The pause is the session's finding at a tick, not the client's call, so
// the loop logs it where the feed logs a change of the connection.
void logPauses(const std::vector<Event>& events) {
  for (const Event& e : events) {
    if (e.kind == Event::Kind::kPaused || e.kind == Event::Kind::kStreamFault) {
      logLine("[emulator-watch] " + eventMessage(e));
    }
  }
}

// The events as the view writes them; the lines view leaves the connection's
// and the pause's to the log lines on standard error.
std::string eventsText(const std::vector<Event>& events, View view) {
  std::string text;
  for (const Event& e : events) {
    if (view != View::kJSON && watchersOwnEvent(e)) continue;
    if (view == View::kJSON) {
      text += eventJSON(e);
    } else {
      text += logStampAt(static_cast<std::time_t>(e.wall / kSecond));
      text += eventMessage(e);
    }
    text += '\n';
  }
  return text;
}

std::string_view viewName(View view) {
  switch (view) {
    case View::kTable: return "table";
    case View::kJSON: return "json";
    case View::kRecords: return "records";
    default: return "lines";
  }
}

std::string banner(const WatchOptions& options, View view, const MetricsEndpoint* endpoint) {
  std::string line = "[emulator-watch] тема=" + options.subject +
                     ", NATS=" + maskCredentials(options.natsURL) +
                     ", вид=" + std::string(viewName(view));
  if (options.window > 0) line += ", окно=" + formatDuration(options.window);
  if (options.count > 0) line += ", сообщений=" + std::to_string(options.count);
  if (!options.expect.empty()) line += ", ожидание=" + options.expect;
  if (!options.stream.empty()) line += ", поток=" + options.stream;
  if (!options.durable.empty()) line += ", потребитель=" + options.durable;
  if (!options.fromText.empty()) line += ", с=" + options.fromText;
  if (endpoint != nullptr) {
    line += ", метрики=http://" + endpoint->host() + ":" + std::to_string(endpoint->port()) +
            "/metrics";
  }
  return line;
}

// The local time of day, for the table's header: a screen that stopped
// drawing shows a clock that stopped.
std::string clockText(Duration wall) {
  std::time_t seconds = static_cast<std::time_t>(wall / kSecond);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// False once a key asks to quit; the keys after it are not taken.
bool applyKeys(TableView& view, const std::vector<TableKey>& keys) {
  for (const TableKey& key : keys) {
    if (!applyKey(view, key)) return false;
  }
  return true;
}

// What a watch holds from its start to its end, in the order it is made.
struct Watch {
  View view = View::kLines;
  bool records = false;  // the records view: it writes the messages, not the events
  bool once = false;     // -once: it writes one snapshot, not the events
  std::unique_ptr<Feed> feed;
  std::unique_ptr<Subscription> subscription;
  std::unique_ptr<MetricsEndpoint> endpoint;
  TableFigures figures;
  std::unique_ptr<Screen> screen;
};

// The endpoint reads the session under the feed's lock for as long as a
// snapshot takes, not for the page's writing nor for /proc's reading.
std::unique_ptr<MetricsEndpoint> openEndpoint(const WatchOptions& options, Watch& watch) {
  std::string error;
  std::unique_ptr<MetricsEndpoint> endpoint = MetricsEndpoint::open(
      options.listen,
      [&feed = watch.feed, &subscription = watch.subscription] {
        std::int64_t dropped = subscription->dropped();
        WatchMetrics m = feed->withSession(
            [&](WatchSession& s, const std::string&) { return s.metrics(dropped); });
        if (m.stream) m.stream->acknowledged = subscription->acknowledged();
        m.process = readProcessMetrics();
        return m;
      },
      error);
  if (!endpoint) logFatal("[emulator-watch] -listen " + options.listen + ": " + error);
  return endpoint;
}

// From the signals to the first tick: the view, the connection, the
// endpoint, the banner and the screen. A fault ends the process with the
// fatal line.
void startWatch(const WatchOptions& options, Watch& watch) {
  std::signal(SIGPIPE, SIG_IGN);
  // Before the first line and before the connection: readers take the
  // banner for "ready", and a stop that comes from then on must end the
  // watch in order, with its summary, not by the signal's default action.
  // A stop during start-up waits in the queue for the loop's first wait.
  registerStopSignals();
  watch.once = options.once;
  watch.view = options.once ? View::kJSON : resolvedView(options.view);
  watch.records = watch.view == View::kRecords;
  SessionSettings settings{options.limits,
                           options.stale,
                           options.expect,
                           watch.records ? &appendRecordLine : nullptr,
                           options.records == RecordsShown::kBroken,
                           options.nodes,
                           options.maxNodes,
                           options.failOn,
                           kWatchTick};
  settings.stream = !options.stream.empty();
  watch.feed = std::make_unique<Feed>(settings, watch.view != View::kTable,
                                      maskCredentials(options.natsURL), options.count);
  std::string error;
  StreamSettings stream{options.stream,
                        options.durable,
                        {options.streamMaxAge, static_cast<std::int64_t>(options.streamMaxBytes),
                         static_cast<int>(options.streamReplicas)},
                        options.from,
                        options.window};
  Subscription::StreamOutcome kept;
  watch.subscription =
      Subscription::open(options.natsURL, options.subject, stream, *watch.feed, error, kept);
  if (kept.fault) logFatal("[emulator-watch] -stream " + options.stream + ": " + error);
  if (!watch.subscription) logFatal("ошибка NATS: " + error);
  if (!kept.made.empty()) logLine("[emulator-watch] " + kept.made);
  if (!options.listen.empty()) watch.endpoint = openEndpoint(options, watch);
  logLine(banner(options, watch.view, watch.endpoint.get()));

  watch.figures.servers = maskCredentials(options.natsURL);
  watch.figures.subject = options.subject;
  if (watch.view == View::kTable) {
    watch.screen = Screen::open(error);
    if (!watch.screen) logFatal("[emulator-watch] " + error);
  }
}

// Each write may wait for an unread standard output until the next tick
// is due, and no longer; SIGPIPE is ignored, so a reader that has gone
// is told by the write instead of ending the process before its summary.
LineOutput::Result writeStdout(LineOutput& output, std::string_view text) {
  return output.write(text, monotonicNow() + kWatchTick);
}

// What one tick takes from the session, under its lock.
struct TickTaken {
  std::vector<TableLine> table;  // the table view's screen
  std::string snapshot;          // the json view's snapshot, when one is due
  std::vector<Event> events;
  std::string recordLines;
  std::uint64_t judgedThrough = 0;  // with a stream: the last record judged
};

// The session's tick: STALE judged, the header's figures read, the screen
// built and the snapshot made when one is due, the events and record lines
// taken.
TickTaken takeTick(const WatchOptions& options, Watch& watch, Instant at, std::size_t rows,
                   std::size_t columns, TableView& tableView, Duration& nextSnapshot) {
  TickTaken taken;
  TableFigures& figures = watch.figures;
  watch.feed->withSession([&](WatchSession& s, const std::string& err) {
    s.onTick(at);
    figures.link = s.link();
    figures.recordsPerSecond = s.recordsPerSecond();
    figures.records = s.records();
    figures.violations = s.violations();
    figures.dropped = watch.subscription->dropped();
    figures.lastServerError = err;
    figures.clock = clockText(at.wall);
    std::optional<Pause> recent = s.recentPause(at.mono);
    figures.pausedFor = recent ? recent->lasted : 0;
    figures.pauseEnded = recent ? clockText(at.wall - (at.mono - recent->endedAt)) : "";
    if (watch.screen) {
      taken.table = buildScreen(s.tracker(), figures, at.mono, rows, columns, tableView);
    }
    if (nextSnapshot > 0 && at.mono >= nextSnapshot) {
      taken.snapshot = snapshotJSON(s.tracker(), at.mono, at.wall) + "\n";
      nextSnapshot = options.snapshot > 0 ? nextSnapshot + options.snapshot : 0;
    }
    taken.events = s.takeEvents();
    taken.recordLines = s.takeRecordLines();
    taken.judgedThrough = s.judgedThrough();
  });
  return taken;
}

// -give-up: no server at all since the start for that long.
bool gaveUp(const WatchOptions& options, Watch& watch, Duration since) {
  if (options.giveUp <= 0 || since < options.giveUp) return false;
  return watch.feed->withSession(
      [](const WatchSession& s, const std::string&) { return s.link() == LinkState::kNoServer; });
}

// A tick every kWatchTick until -for has passed, -count messages came, no
// server came within -give-up, a stop signal came, q was pressed in the table, or the reader of
// standard output has gone; false in that last case.
bool watchUntilTheEnd(const WatchOptions& options, Watch& watch, LineOutput& output) {
  TableView tableView;
  // A window of the stream's past began at its -from, and may be over by now.
  Duration start = options.from ? watch.feed->withSession([](WatchSession& s, const std::string&) {
    return s.start().mono;
  })
                                : monotonicNow();
  // The json view's first snapshot comes once the first second has passed,
  // when the fleet's nodes have had the time to be heard from.
  // -once takes its one at the end of a -for window.
  Duration nextSnapshot = watch.view != View::kJSON          ? 0
                          : watch.once && options.window > 0 ? start + options.window
                                                             : start + kSecond;
  auto windowOver = [&](Duration mono) {
    return options.window > 0 && mono - start >= options.window;
  };
  Ticker ticker(kWatchTick);
  bool stdoutOpen = true;
  // A window of the stream's past read whole is over already: its one tick
  // comes at once.
  auto tickDue = [&] { return waitForTickOrStop(ticker) == Wakeup::kTick; };
  for (bool due = windowOver(monotonicNow()) || tickDue(); due; due = stdoutOpen && tickDue()) {
    // Keys first, so that what they change shows on this tick's screen.
    if (watch.screen && !applyKeys(tableView, watch.screen->keys())) break;
    Instant at = now();
    // The terminal is asked for its size and drawn on outside the session's
    // lock: a slow terminal must not hold up the delivery thread.
    std::size_t rows = watch.screen ? watch.screen->rows() : 0;
    std::size_t columns = watch.screen ? watch.screen->columns() : 0;
    TickTaken taken = takeTick(options, watch, at, rows, columns, tableView, nextSnapshot);
    if (watch.screen) watch.screen->draw(taken.table);
    if (!watch.screen) logPauses(taken.events);
    // The records view writes the messages, not the events.
    std::string out = watch.records ? std::move(taken.recordLines)
                      : watch.once  ? taken.snapshot
                                    : eventsText(taken.events, watch.view) + taken.snapshot;
    if (!watch.screen) {
      stdoutOpen = writeStdout(output, out) != LineOutput::Result::kGone && !stdoutGone();
    }
    // What this tick wrote came from the records judged so far.
    watch.subscription->acknowledgeThrough(taken.judgedThrough);
    if (windowOver(at.mono)) break;
    if (watch.once && !taken.snapshot.empty()) break;
    if (gaveUp(options, watch, at.mono - start)) break;
    if (watch.feed->full()) break;
  }
  ticker.stop();
  return stdoutOpen;
}

// From the last tick to the exit status: the endpoint and the connection
// closed, the screen given back, the last events and the summary written.
int endWatch(Watch& watch, LineOutput& output, bool stdoutOpen) {
  watch.endpoint.reset();
  // Nothing is judged from here on: the close acknowledges what was, and
  // this end writes what it made.
  watch.subscription->stopDelivering();
  watch.subscription->acknowledgeThrough(watch.feed->withSession(
      [](const WatchSession& s, const std::string&) { return s.judgedThrough(); }));
  std::int64_t dropped = watch.subscription->dropped();
  bool closed = watch.subscription->close();
  watch.screen.reset();
  Instant end = watch.feed->withSession(
      [](const WatchSession& s, const std::string&) { return s.endAt(now()); });
  Summary summary = watch.feed->withSession([&](WatchSession& s, const std::string&) {
    return s.summary(end, std::max(dropped, watch.subscription->dropped()));
  });
  std::int64_t skipped = 0;
  if (watch.view != View::kTable && stdoutOpen) {
    auto [events, recordLines] = watch.feed->withSession([&](WatchSession& s, const std::string&) {
      s.onEnd(end);
      skipped = s.recordLinesSkipped();
      return std::pair(s.takeEvents(), s.takeRecordLines());
    });
    if (!watch.once) {
      stdoutOpen =
          writeStdout(output, watch.records ? recordLines : eventsText(events, watch.view)) !=
          LineOutput::Result::kGone;
    }
  }
  if (skipped > 0) {
    logLine("[emulator-watch] строк -view records не записано, вывод не успевал: " +
            std::to_string(skipped));
  }
  // The records view keeps its standard output to the records, -once to
  // its snapshot; with standard output gone the summary still reaches the
  // user.
  std::string summaryOut = watch.view == View::kJSON ? summaryJSON(summary) + "\n"
                                                     : summaryText(summary);
  bool summaryWritten = !watch.records && !watch.once && stdoutOpen &&
                        writeStdout(output, summaryOut) == LineOutput::Result::kWritten;
  if (output.droppedLines() > 0) {
    logLine("[emulator-watch] строк вывода отброшено, стандартный вывод не читали: " +
            std::to_string(output.droppedLines()));
  }
  if (!summaryWritten) writeStderr(summaryText(summary));
  // A client stuck in a handshake or a write keeps its threads, and the
  // client's exit handler would wait for them: ending the process at once
  // is the only way not to.
  if (!closed) std::_Exit(summary.exitStatus());
  return summary.exitStatus();
}

}  // namespace

int runWatch(const WatchOptions& options) {
  Watch watch;
  startWatch(options, watch);
  LineOutput output(STDOUT_FILENO, stopWakeFd());
  bool stdoutOpen = watchUntilTheEnd(options, watch, output);
  return endWatch(watch, output, stdoutOpen);
}

}  // namespace emu

// The watcher's outputs for one watch, each held whole in a golden file of
// tests/data/golden/ (tests/support/golden.h): the /metrics page, the
// landing page, the summary as text and as JSON, the json view's snapshot,
// and the table at 80×24 and 200×50. A test of a few lines misses an extra,
// lost or reordered series, field or row; these do not.
//
// Nothing here reads a real clock or the host: the session is fed on fixed
// instants, the process figures are given, and the table's clock (the
// local time of day, which the run loop formats) is given as text. Every
// time the views print is UTC, and numbers never go through the locale, so
// the files hold on any time zone and locale.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/watch/core/session.h"
#include "cmd/watch/text/landing_page.h"
#include "cmd/watch/text/metrics_page.h"
#include "cmd/watch/text/snapshot.h"
#include "cmd/watch/text/summary.h"
#include "cmd/watch/text/table.h"
#include "lib/wire.h"
#include "tests/support/golden.h"

namespace emu {
namespace {

constexpr std::int64_t kStartSeconds = 1767225600;  // 2026-01-01T00:00:00Z
constexpr Duration kPeriod = 5 * kSecond;
constexpr Duration kEnd = 660 * kSecond;
constexpr std::int64_t kDropped = 3;  // by the client's pending limits

// Both clocks `t` after the watch began. The monotonic clock does not start
// at zero, and the wall clock is a quarter second into its second, so that
// an output that took one clock for the other, or lost the fraction of an
// arrival, shows it.
Instant at(Duration t) {
  return {1000 * kSecond + t, kStartSeconds * kSecond + 250 * kMillisecond + t};
}

struct Values {
  std::int64_t calls;
  double idleCPU, loadAvg, failureRate;
  const char* status = "ok";
};
// pbx-01 and pbx-02 as the overload scenario describes them, and pbx-03 at
// capacity as it has it.
constexpr Values kQuiet{40, 70.25, 0.5, 1};
constexpr Values kBusy{120, 30.5, 1.25, 4};
constexpr Values kFull{250, 10, 5, 0.5};
// Faults of pbx-02: calls failing (FAIL-HIGH, and not what the scenario
// describes), and an idle_cpu out of range (a violation).
constexpr Values kFailing{120, 30.5, 1.25, 12.5};
constexpr Values kBroken{120, 150, 1.25, 4};
// узел-05, out of the scenario: down, CPU-LOW and FAIL-HIGH at once.
constexpr Values kStruggling{40, 3, 0.5, 15, "down"};

Values pbx02At(Duration t) {
  if (t == 300 * kSecond || t == 305 * kSecond) return kFailing;
  if (t >= 655 * kSecond) return kBroken;
  return kBusy;
}

// Expected (-nodes) and never heard: MISSING. Its blank and quotes are
// what each output must escape or quote in its own way.
const std::string kNeverHeard = "pbx \"09\"";

SessionSettings settings() {
  SessionSettings s;
  s.expect = "overload";  // its fleet, pbx-01 to pbx-03, is expected
  s.nodes = {kNeverHeard};
  s.maxNodes = 5;
  s.failOn.add(Condition::kStale);
  return s;
}

// Eleven minutes of a fleet that reports every 5 s, judged against the
// overload scenario:
// - pbx-01 is sound, but its publisher is cut off from 400 s to 410 s and
//   sends the three records it made then at 412 s, the first of them late;
// - pbx-02 fails calls at 300 s and 305 s, and sends an idle_cpu of 150 at
//   655 s and 660 s, two violations in a row;
// - pbx-03 is at capacity, falls silent after 635 s and is STALE at the end;
// - pbx "09" is never heard;
// - mgw-old reports once at the start and is forgotten at 628.5 s, when
//   узел-05 comes (down, CPU-LOW and FAIL-HIGH, 3.5 s after the others'
//   beat) and the table of five is full; at 630 s pbx-99 finds no room,
//   and its record is refused;
// - at 100 s a message comes on a subject that names no node;
// - the watcher's own connection is lost from 201 s to 204 s.
class GoldenWatch {
 public:
  GoldenWatch() : session(settings(), at(0)) {
    for (Duration t = 0; t <= kEnd; t += kPeriod) {
      if (t == 0) send("mgw-old", t, t, kQuiet);
      bool cutOff = t >= 400 * kSecond && t <= 410 * kSecond;
      if (!cutOff) send("pbx-01", t, t, kQuiet);
      send("pbx-02", t, t, pbx02At(t));
      if (t <= 635 * kSecond) send("pbx-03", t, t, kFull);
      if (t == 630 * kSecond) send("pbx-99", t, t, kQuiet);
      if (t == 100 * kSecond) session.onMessage("korvo.metrics", "{}", at(t));
      session.onTick(at(t));
      if (t == 200 * kSecond) {
        session.onLink(LinkState::kReconnecting, at(201 * kSecond));
        session.onLink(LinkState::kConnected, at(204 * kSecond));
      }
      // Off the others' beat, so that its age has a fraction.
      Duration offBeat = t + 3500 * kMillisecond;
      if (t >= 625 * kSecond && offBeat < kEnd) send("узел-05", offBeat, offBeat, kStruggling);
      if (t == 410 * kSecond) {
        for (Duration made = 400 * kSecond; made <= t; made += kPeriod) {
          send("pbx-01", made, 412 * kSecond, kQuiet);
        }
      }
    }
    session.onEnd(end);
  }

  WatchSession session;
  const Instant end = at(kEnd);

 private:
  void send(const std::string& id, Duration made, Duration arrives, Values v) {
    nodeMetric m;
    m.NodeID = id;
    m.TS = kStartSeconds + made / kSecond;
    m.Status = v.status;
    m.ActiveCalls = v.calls;
    m.MaxCalls = 250;
    m.IdleCPU = v.idleCPU;
    m.LoadAvg = v.loadAvg;
    m.CallFailureRate = v.failureRate;
    std::string payload, error;
    ASSERT_TRUE(encodePayload(m, payload, error)) << error;
    session.onMessage(subjectFor(id), payload, at(arrives));
  }
};

// The goldens are only as good as what the watch shows: a change that lost
// one of these would pass its regenerated files unnoticed.
TEST(GoldenWatch, ShowsWhatTheGoldenFilesAreThereFor) {
  GoldenWatch watch;
  const NodeTracker& tracker = watch.session.tracker();
  EXPECT_EQ(tracker.forgotten(), 1);
  EXPECT_EQ(tracker.refusedRecords(), 1);
  EXPECT_EQ(tracker.lateRecords(), 1);
  EXPECT_EQ(tracker.unnamedViolations(), 1);
  ASSERT_EQ(tracker.nodes().size(), 5u);
  EXPECT_EQ(tracker.find("mgw-old"), nullptr);
  struct Expected {
    const char* id;
    Condition condition;
  };
  for (const Expected& e : {Expected{"pbx-03", Condition::kStale},
                            Expected{kNeverHeard.c_str(), Condition::kMissing}}) {
    const NodeState* node = tracker.find(e.id);
    ASSERT_NE(node, nullptr) << e.id;
    EXPECT_TRUE(node->on.has(e.condition)) << e.id;
  }
  const NodeState* pbx02 = tracker.find("pbx-02");
  ASSERT_NE(pbx02, nullptr);
  EXPECT_EQ(pbx02->violations, 2);
  EXPECT_EQ(pbx02->tally(Condition::kFailHigh).raised, 1);
  Summary s = watch.session.summary(watch.end, kDropped);
  EXPECT_EQ(s.outages, 1);
  EXPECT_FALSE(s.mismatches.empty());
  EXPECT_EQ(s.failedOn.size(), 1u);
  EXPECT_EQ(s.missingAtEnd, (std::vector<std::string>{kNeverHeard}));
}

TEST(GoldenWatch, MetricsPage) {
  GoldenWatch watch;
  WatchMetrics m = watch.session.metrics(kDropped);
  // The release's number changes with every release; the page's form is
  // what the file holds. The process figures are the host's, so given.
  m.version = "1.2.3";
  m.process = ProcessMetrics{1767225590.5, 12.25, 8388608, 268435456, 11, 1024};
  EXPECT_TRUE(emu::testing::matchesGolden("metrics.txt", metricsPage(m)));
}

// The version as the metrics page has it, for the same reason.
TEST(GoldenWatch, LandingPage) {
  GoldenWatch watch;
  WatchMetrics m = watch.session.metrics(kDropped);
  m.version = "1.2.3";
  EXPECT_TRUE(emu::testing::matchesGolden("landing.html", landingPage(m)));
}

TEST(GoldenWatch, SummaryText) {
  GoldenWatch watch;
  EXPECT_TRUE(emu::testing::matchesGolden("summary.txt",
                                          summaryText(watch.session.summary(watch.end, kDropped))));
}

// The JSON outputs are one line each, and written with a newline after
// them, as the json view writes them.
TEST(GoldenWatch, SummaryJSON) {
  GoldenWatch watch;
  EXPECT_TRUE(emu::testing::matchesGolden(
      "summary.json", summaryJSON(watch.session.summary(watch.end, kDropped)) + "\n"));
}

TEST(GoldenWatch, Snapshot) {
  GoldenWatch watch;
  EXPECT_TRUE(emu::testing::matchesGolden(
      "snapshot.json",
      snapshotJSON(watch.session.tracker(), watch.end.mono, watch.end.wall) + "\n"));
}

// The screen's lines as drawn, then every marked segment, since the marks
// are what the eye goes to.
std::string screenText(const std::vector<TableLine>& lines) {
  std::string text, marks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += plainText(lines[i]) + "\n";
    for (const TableSegment& s : lines[i]) {
      if (!s.alarm && !s.key) continue;
      marks += std::to_string(i + 1) + (s.alarm ? " alarm" : "") + (s.key ? " key" : "") + " «" +
               s.text + "»\n";
    }
  }
  return text + "--- marked: line, mark, segment ---\n" + marks;
}

TEST(GoldenWatch, Table) {
  GoldenWatch watch;
  const WatchSession& s = watch.session;
  TableFigures figures;
  figures.servers = "nats://127.0.0.1:4222";
  figures.subject = "korvo.metrics.>";
  figures.link = s.link();
  figures.recordsPerSecond = s.recordsPerSecond();
  figures.records = s.records();
  figures.violations = s.violations();
  figures.dropped = kDropped;
  figures.clock = "03:11:00";
  struct Size {
    std::size_t rows, columns;
    const char* golden;
  };
  for (const Size& screen : {Size{24, 80, "table-80x24.txt"}, Size{50, 200, "table-200x50.txt"}}) {
    TableView view;
    std::vector<TableLine> lines =
        buildScreen(s.tracker(), figures, watch.end.mono, screen.rows, screen.columns, view);
    EXPECT_TRUE(emu::testing::matchesGolden(screen.golden, screenText(lines)));
  }
}

}  // namespace
}  // namespace emu

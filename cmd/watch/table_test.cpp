/*
 * Checks the live table built from a tracker's nodes and the watcher's own figures: the header,
 * the order of the rows, highlighting, and the limits on lines and width. Nodes come from records
 * fed through a real tracker with hand-made times, and the current time is passed in as a number,
 * so ages don't depend on the clock. The severity test sets conditions on a node directly instead.
 */
#include "cmd/watch/table.h"

#include <gtest/gtest.h>

#include "lib/utf8.h"
#include "tests/support/sample_metric.h"

namespace emu {
namespace {

// Starts from the shared sample and overrides the values the rows print; the load on the node is
// varied through its calls alone.
nodeMetric record(const std::string& id, std::int64_t calls) {
  nodeMetric m = emu::testing::sampleMetric();
  m.NodeID = id;
  m.ActiveCalls = calls;
  m.IdleCPU = 63.4;
  m.LoadAvg = 0.47;
  m.CallFailureRate = 1.25;
  return m;
}

// Three nodes a second apart for five seconds; pbx-03 at capacity.
NodeTracker fleet() {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  for (int i = 0; i < 5; ++i) {
    // The last round is stamped 4 s, so a table built for 4.5 s shows each record as 500ms old.
    Instant at{i * kSecond, 0};
    tracker.onRecord(record("pbx-01", 57), 0, at, events);
    tracker.onRecord(record("pbx-02", 120), 0, at, events);
    tracker.onRecord(record("pbx-03", 250), 0, at, events);
  }
  return tracker;
}

TableFigures figures() {
  // Matches fleet(): three nodes over five rounds give 15 records, 3 a second. The link keeps its
  // default, connected.
  TableFigures f;
  f.servers = "nats://127.0.0.1:4222";
  f.subject = "korvo.metrics.>";
  f.recordsPerSecond = 3;
  f.records = 15;
  return f;
}

TEST(BuildTable, ShowsTheHeaderThenTheWorstNodeFirstWithItsConditionHighlighted) {
  std::vector<TableLine> lines = buildTable(fleet(), figures(), 4500 * kMillisecond, 24, 200);
  // Three header lines, then one row for each of the three nodes.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(plainText(lines[0]),
            "emulator-watch  korvo.metrics.>  nats://127.0.0.1:4222  подключено  записей/с 3  "
            "всего 15  нод 3  нарушений 0  потеряно 0");
  EXPECT_EQ(plainText(lines[2]),
            "нода           статус  вызовы     idle%  load   fail%  возраст  зап/с   наруш.  условия");
  EXPECT_EQ(plainText(lines[3]),
            "pbx-03         ok      250/250    63     0.47   1.2    500ms    1.0     0       OVERLOAD ");
  ASSERT_EQ(lines[3].size(), 3u);
  EXPECT_EQ(lines[3][1].text, "OVERLOAD");
  EXPECT_TRUE(lines[3][1].alarm);
  EXPECT_FALSE(lines[3][0].alarm);
  // Neither of these two is at capacity, so they tie on severity and the id decides.
  EXPECT_EQ(plainText(lines[4]).substr(0, 6), "pbx-01");
  EXPECT_EQ(plainText(lines[5]).substr(0, 6), "pbx-02");
}

TEST(BuildTable, HighlightsALostLinkViolationsAndDrops) {
  TableFigures f = figures();
  f.link = LinkState::kReconnecting;
  f.violations = 2;
  f.dropped = 9;
  // The line is copied out, since the vector it belongs to is gone at the end of this statement.
  TableLine header = buildTable(fleet(), f, 0, 24, 200)[0];
  std::vector<std::string> alarms;
  for (const TableSegment& s : header) {
    if (s.alarm) alarms.push_back(s.text);
  }
  // Comparing the full list also catches a segment highlighted without cause.
  EXPECT_EQ(alarms, (std::vector<std::string>{"переподключение", "нарушений 2", "потеряно 9"}));
}

TEST(BuildTable, CountsTheNodesThatDoNotFit) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  for (int i = 0; i < 10000; ++i) {
    // The remainder 7 comes up once per thousand, giving ten busy nodes: 7, 1007 and so on up to
    // 9007. Counting from 10000 keeps every id at five digits, so text order is also numeric
    // order.
    tracker.onRecord(record("node-" + std::to_string(10000 + i), i % 1000 == 7 ? 250 : 5), 0,
                     {0, 0}, events);
  }
  std::vector<TableLine> lines = buildTable(tracker, figures(), kSecond, 10, 200);
  ASSERT_EQ(lines.size(), 10u);
  // Ten nodes are at capacity: six rows show them, the last line counts the rest.
  for (std::size_t i = 3; i < 9; ++i) EXPECT_EQ(lines[i].back().text, " ") << i;
  for (std::size_t i = 3; i < 9; ++i) EXPECT_EQ(lines[i][1].text, "OVERLOAD") << i;
  // 10000 nodes less the six shown leave 9994, and ten busy ones less the same six leave 4.
  EXPECT_EQ(plainText(lines[9]), "… и ещё 9994 нод, из них с условиями или нарушениями: 4");
  EXPECT_TRUE(lines[9][0].alarm);
}

TEST(BuildTable, CutsEveryLineToTheWidth) {
  for (const TableLine& line : buildTable(fleet(), figures(), 0, 24, 30)) {
    EXPECT_LE(displayWidth(plainText(line)), 30u) << plainText(line);
  }
  // Two rows are fewer than the header itself takes, so the row limit has to cut the header as
  // well.
  EXPECT_EQ(buildTable(fleet(), figures(), 0, 2, 80).size(), 2u);
}

TEST(Severity, RanksDownOverStaleOverOverloadOverFailHighOverCPULow) {
  auto of = [](Condition c) {
    NodeState n;
    n.conditions[static_cast<std::size_t>(c)].on = true;
    return severity(n);
  };
  // Each check compares neighbours in the ranking, so together they fix the whole order from DOWN
  // to CPU-LOW.
  EXPECT_GT(of(Condition::kDown), of(Condition::kStale));
  EXPECT_GT(of(Condition::kStale), of(Condition::kOverload));
  EXPECT_GT(of(Condition::kOverload), of(Condition::kFailHigh));
  EXPECT_GT(of(Condition::kFailHigh), of(Condition::kCPULow));
  NodeState wrong;
  wrong.violations = 1;
  // A violation count alone ranks a node above a clean one but must not outweigh even the mildest
  // condition.
  EXPECT_GT(of(Condition::kCPULow), severity(wrong));
  EXPECT_GT(severity(wrong), severity(NodeState{}));
}

}  // namespace
}  // namespace emu

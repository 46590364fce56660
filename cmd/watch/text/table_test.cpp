#include "cmd/watch/text/table.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "lib/utf8.h"
#include "tests/support/sample_metric.h"

namespace emu {
namespace {

nodeMetric record(const std::string& id, std::int64_t calls) {
  nodeMetric m = emu::testing::sampleMetric();
  m.NodeID = id;
  m.ActiveCalls = calls;
  return m;
}

// Nodes that each publish once a second for five seconds, one of them at
// capacity.
NodeTracker fleet(const std::vector<std::string>& ids = {"pbx-01", "pbx-02", "pbx-03"},
                  const std::string& full = "pbx-03") {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  for (int i = 0; i < 5; ++i) {
    Instant at{i * kSecond, 0};
    for (const std::string& id : ids) {
      tracker.onRecord(record(id, id == full ? 250 : 57), 0, at, events);
    }
  }
  return tracker;
}

TableFigures figures() {
  TableFigures f;
  f.servers = "nats://127.0.0.1:4222";
  f.subject = "korvo.metrics.>";
  f.recordsPerSecond = 3;
  f.records = 15;
  return f;
}

std::vector<std::string> texts(const std::vector<TableLine>& lines) {
  std::vector<std::string> out;
  for (const TableLine& line : lines) out.push_back(plainText(line));
  return out;
}

// The rate column of a node that has fallen silent, as the table is drawn
// later and later: it is the node's rate over the last 10 s, so it falls
// from the first look without a record and is 0 once the last has left.
TEST(BuildTable, ASilentNodesRateFallsToZero) {
  struct Case {
    Duration now;
    const char* rate;
  };
  const Case cases[] = {
      {4500 * kMillisecond, "1.0"}, {8 * kSecond, "0.6"},  {10 * kSecond, "0.4"},
      {14 * kSecond, "0.0"},        {60 * kSecond, "0.0"},
  };
  NodeTracker tracker = fleet({"pbx-01"});
  for (const Case& c : cases) {
    std::vector<TableLine> lines = buildTable(tracker, figures(), c.now, 24, 200);
    ASSERT_EQ(lines.size(), 4u);
    std::string row = plainText(lines[3]);
    ASSERT_EQ(row.substr(0, 7), "pbx-01 ") << row;
    std::vector<std::string> cells;
    std::istringstream words(row);
    for (std::string cell; words >> cell;) cells.push_back(cell);
    // зап/с is the last column but one.
    ASSERT_GE(cells.size(), 2u) << row;
    EXPECT_EQ(cells[cells.size() - 2], c.rate) << formatDuration(c.now) << ": " << row;
  }
}

TEST(BuildTable, KeepsTheConditionsAndGivesUpColumnsInItsOrderAsTheWidthShrinks) {
  struct Case {
    std::size_t columns;
    std::string titles;
  };
  const Case cases[] = {
      {200, "нода    условия      статус  вызовы   idle%  load  fail%  возраст  зап/с  наруш."},
      {80, "нода    условия      статус  вызовы   idle%  load  fail%  возраст  зап/с  наруш."},
      {79, "нода    условия      статус  вызовы   idle%  fail%  возраст  зап/с  наруш."},
      {73, "нода    условия      статус  вызовы   idle%  fail%  возраст  наруш."},
      {66, "нода    условия      статус  вызовы   idle%  fail%  возраст"},
      {58, "нода    условия      статус  вызовы   fail%  возраст"},
      {51, "нода    условия      статус  вызовы   возраст"},
      {44, "нода    условия      статус  возраст"},
      {35, "нода    условия      статус"},
      {26, "нода    условия"},
  };
  for (const Case& c : cases) {
    std::vector<TableLine> lines =
        buildTable(fleet(), figures(), 4500 * kMillisecond, 24, c.columns);
    EXPECT_EQ(plainText(lines[2]), c.titles) << c.columns;
    EXPECT_EQ(plainText(lines[3]).substr(0, 16), "pbx-03  OVERLOAD") << c.columns;
    for (const std::string& t : texts(lines)) EXPECT_LE(displayWidth(t), c.columns) << t;
  }
}

TEST(BuildTable, SizesTheNodeColumnToTheLongestIdAndCutsWithAMarkPastItsShare) {
  NodeTracker tracker = fleet({"mgw-frankfurt-dc1-a", "mgw-frankfurt-dc1-b", "pbx-03"});
  struct Case {
    std::size_t columns;
    std::vector<std::string> starts;  // of the rows, worst first
  };
  const Case cases[] = {
      {100,
       {"pbx-03               OVERLOAD", "mgw-frankfurt-dc1-a               ok",
        "mgw-frankfurt-dc1-b               ok"}},
      // A fifth of 80 is 16 columns.
      {80,
       {"pbx-03            OVERLOAD", "mgw-frankf…dc1-a               ok",
        "mgw-frankf…dc1-b               ok"}},
      // Never less than 12.
      {45,
       {"pbx-03        OVERLOAD", "mgw-fran…1-a               ok",
        "mgw-fran…1-b               ok"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown = texts(buildTable(tracker, figures(), 0, 24, c.columns));
    ASSERT_EQ(shown.size(), 3 + c.starts.size()) << c.columns;
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      EXPECT_EQ(shown[3 + i].substr(0, c.starts[i].size()), c.starts[i]) << c.columns;
    }
  }
}

// Widths are the terminal's: a wide character takes two columns, a
// combining mark none, so every row of ids in any script ends at the
// edge, and the columns after the id stand where they stand for others.
TEST(BuildTable, CountsWidthsInTerminalColumns) {
  std::vector<std::string> ids = {"节点节点节点-01", "pbx-01", "e\xcc\x81te-01"};
  NodeTracker tracker = fleet(ids, "节点节点节点-01");
  for (std::size_t columns : {60u, 80u, 100u}) {
    std::vector<TableLine> lines = buildTable(tracker, figures(), 4500 * kMillisecond, 24, columns);
    ASSERT_EQ(lines.size(), 6u);
    std::set<std::size_t> statusAt;
    for (std::size_t i = 3; i < lines.size(); ++i) {
      std::string row = plainText(lines[i]);
      EXPECT_LE(displayWidth(row), columns) << row;
      std::size_t ok = row.find("  ok  ");
      ASSERT_NE(ok, std::string::npos) << row;
      statusAt.insert(displayWidth(row.substr(0, ok)));
    }
    EXPECT_EQ(statusAt.size(), 1u) << columns << " columns: the status column moved";
  }
}

// The conditions column is as wide at its widest single condition with a
// count of the rest, whatever is on: a second condition adds "+1", not a
// column's width.
TEST(BuildTable, ShowsTheWorstConditionWithACountOfTheOthersInAColumnThatKeepsItsWidth) {
  NodeTracker tracker = fleet();
  std::vector<Event> events;
  nodeMetric both = record("pbx-02", 250);
  both.IdleCPU = 1;
  tracker.onRecord(both, 0, {5 * kSecond, 0}, events);
  std::vector<std::string> shown = texts(buildTable(tracker, figures(), 5 * kSecond, 24, 80));
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[3].substr(0, 20), "pbx-02  OVERLOAD+1  ") << shown[3];
  EXPECT_EQ(shown[4].substr(0, 20), "pbx-03  OVERLOAD    ") << shown[4];
  EXPECT_EQ(shown[2], texts(buildTable(fleet(), figures(), 5 * kSecond, 24, 80))[2])
      << "the titles moved with a second condition";
}

// An id of 46 characters on an 80-column screen is cut, and a CPU-LOW row
// still shows the idle value it is raised for.
TEST(BuildTable, ALongIdIsCutBeforeTheValuesAreGivenUp) {
  std::string longId = "mgw-frankfurt-am-main-dc1-rack-17-slot-04-a-01";
  ASSERT_EQ(longId.size(), 46u);
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  nodeMetric low = record(longId, 57);
  low.IdleCPU = 2;
  tracker.onRecord(low, 0, {0, 0}, events);
  std::vector<std::string> shown = texts(buildTable(tracker, figures(), 0, 24, 80));
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_NE(shown[2].find("idle%"), std::string::npos) << shown[2];
  EXPECT_NE(shown[3].find("CPU-LOW"), std::string::npos) << shown[3];
  EXPECT_NE(shown[3].find("…"), std::string::npos) << shown[3];
}

// The last violation's line shows for a minute after it, then goes,
// and the node ranks only above the healthy; its count stays.
TEST(BuildTable, AViolationsLineAgesOutWhileItsCountStays) {
  NodeTracker tracker = fleet({"pbx-01", "pbx-02"}, "");
  std::vector<Event> events;
  tracker.onViolation("pbx-02", ViolationKind::kRange, "idle_cpu 150 вне 0–100", {2 * kSecond, 0},
                      events);
  struct Case {
    Duration now;
    std::vector<std::string> starts;  // of the lines after the titles
  };
  const Case cases[] = {
      {2 * kSecond + kMinute - kMillisecond,
       {"pbx-02", "  └ нарушение range 1m0s назад", "pbx-01"}},
      {2 * kSecond + kMinute, {"pbx-02", "pbx-01"}},
      {2 * kSecond + 10 * kMinute, {"pbx-02", "pbx-01"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown = texts(buildTable(tracker, figures(), c.now, 24, 100));
    ASSERT_EQ(shown.size(), 3 + c.starts.size()) << formatDuration(c.now);
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      EXPECT_EQ(shown[3 + i].substr(0, c.starts[i].size()), c.starts[i]) << formatDuration(c.now);
    }
    for (const std::string& line : shown) {
      if (line.starts_with("pbx-02")) {
        EXPECT_TRUE(line.ends_with("  1")) << line;
      }
    }
  }
}

// "подряд" only of violations one after another: a sound record between
// them starts the count again.
TEST(BuildTable, SaysInARowOnlyOfViolationsWithNoSoundRecordBetween) {
  NodeTracker tracker = fleet({"pbx-01"}, "");
  std::vector<Event> events;
  auto violate = [&](Duration at) {
    tracker.onViolation("pbx-01", ViolationKind::kRange, "idle_cpu 150 вне 0–100", {at, 0}, events);
  };
  violate(5 * kSecond);
  violate(6 * kSecond);
  tracker.onRecord(record("pbx-01", 57), 0, {7 * kSecond, 0}, events);
  violate(8 * kSecond);
  std::vector<std::string> shown = texts(buildTable(tracker, figures(), 9 * kSecond, 24, 100));
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[4], "  └ нарушение range 1s назад: idle_cpu 150 вне 0–100");
  violate(9 * kSecond);
  shown = texts(buildTable(tracker, figures(), 9 * kSecond, 24, 100));
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[4], "  └ нарушение range 0s назад (2 раза подряд): idle_cpu 150 вне 0–100");
}

TEST(BuildTable, HighlightsALostLinkViolationsAndDrops) {
  TableFigures f = figures();
  f.link = LinkState::kReconnecting;
  f.violations = 2;
  f.dropped = 9;
  std::vector<TableLine> lines = buildTable(fleet(), f, 0, 24, 200);
  std::vector<std::string> alarms;
  for (std::size_t i = 0; i < 2; ++i) {
    for (const TableSegment& s : lines[i]) {
      if (s.alarm) alarms.push_back(s.text);
    }
  }
  EXPECT_EQ(alarms,
            (std::vector<std::string>{"переподключение", "нарушений 2", "потеряно клиентом 9"}));

  // No server since the start is no connection, and as alarming.
  f.link = LinkState::kNoServer;
  f.violations = 0;
  f.dropped = 0;
  lines = buildTable(fleet(), f, 0, 24, 200);
  alarms.clear();
  for (const TableSegment& s : lines[0]) {
    if (s.alarm) alarms.push_back(s.text);
  }
  EXPECT_EQ(alarms, (std::vector<std::string>{"нет соединения"}));
}

TEST(BuildTable, TellsTheWatchersOwnPauseMarkedNextToTheClock) {
  TableFigures f = figures();
  f.clock = "14:03:12";
  std::vector<std::string> shown = texts(buildTable(fleet(), f, 0, 24, 200));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].find("не работал"), std::string::npos) << shown[0];

  f.pausedFor = 5200 * kMillisecond;
  f.pauseEnded = "14:03:07";
  std::vector<TableLine> lines = buildTable(fleet(), f, 0, 24, 200);
  ASSERT_FALSE(lines.empty());
  ASSERT_GE(lines[0].size(), 3u);
  EXPECT_EQ(lines[0][1].text, "  14:03:12");
  EXPECT_EQ(lines[0][2].text, "  наблюдатель не работал 5.2s до 14:03:07");
  EXPECT_TRUE(lines[0][2].alarm);
}

TEST(BuildTable, CountsTheNodesThatDoNotFitInTheRightForm) {
  struct Case {
    int nodes;
    std::size_t rows;
    std::string last;
  };
  const Case cases[] = {
      {10000, 10, "… и ещё 9994 ноды, из них с условиями или нарушениями: 4"},
      {9, 10, "… и ещё 3 ноды, из них с условиями или нарушениями: 0"},
      {27, 10, "… и ещё 21 нода, из них с условиями или нарушениями: 0"},
      {17, 10, "… и ещё 11 нод, из них с условиями или нарушениями: 0"},
  };
  for (const Case& c : cases) {
    NodeTracker tracker({}, 0);
    std::vector<Event> events;
    for (int i = 0; i < c.nodes; ++i) {
      tracker.onRecord(record("node-" + std::to_string(10000 + i), i % 1000 == 7 ? 250 : 5), 0,
                       {0, 0}, events);
    }
    std::vector<TableLine> lines = buildTable(tracker, figures(), kSecond, c.rows, 200);
    ASSERT_EQ(lines.size(), c.rows);
    EXPECT_EQ(plainText(lines.back()), c.last);
    if (c.nodes == 10000) {
      // Ten nodes are at capacity: six rows show them, marked; the last line counts the rest.
      for (std::size_t i = 3; i < 9; ++i) EXPECT_TRUE(lines[i][0].alarm) << i;
      EXPECT_TRUE(lines.back()[0].alarm);
    }
  }
}

TEST(BuildTable, CutsEveryLineToTheWidthAndTheRows) {
  for (const std::string& t : texts(buildTable(fleet(), figures(), 0, 24, 10))) {
    EXPECT_LE(displayWidth(t), 10u) << t;
  }
  EXPECT_EQ(buildTable(fleet(), figures(), 0, 2, 80).size(), 2u);
}

TEST(Severity, RanksDownOverStaleOverOverloadOverFailHighOverCPULow) {
  auto of = [](Condition c) {
    NodeState n;
    n.on.add(c);
    return severity(n, 0);
  };
  EXPECT_GT(of(Condition::kMissing), of(Condition::kDown));
  EXPECT_GT(of(Condition::kDown), of(Condition::kStale));
  EXPECT_GT(of(Condition::kStale), of(Condition::kOverload));
  EXPECT_GT(of(Condition::kOverload), of(Condition::kFailHigh));
  EXPECT_GT(of(Condition::kFailHigh), of(Condition::kCPULow));
  EXPECT_GT(of(Condition::kCPULow), severity(NodeState{}, 0));
  // One condition outranks every lesser one together.
  NodeState allBelowDown;
  for (Condition c :
       {Condition::kStale, Condition::kOverload, Condition::kFailHigh, Condition::kCPULow}) {
    allBelowDown.on.add(c);
  }
  EXPECT_GT(of(Condition::kDown), severity(allBelowDown, 0));
}

// A node whose records break the contract ranks with the nodes in trouble
// for as long as its violation line shows, then only above the healthy.
TEST(Severity, ARecentViolationRanksWithTroubleAndAgesOut) {
  NodeState cpuLow;
  cpuLow.on.add(Condition::kCPULow);
  NodeState wrong;
  wrong.violations = 1;
  wrong.lastViolation = {ViolationKind::kRange, "idle_cpu 150 вне 0–100", 10 * kSecond, 1};
  struct Case {
    Duration now;
    bool withTrouble;  // ranks as CPU-LOW does
  };
  const Case cases[] = {
      {10 * kSecond, true},
      {10 * kSecond + kMinute - 1, true},
      {10 * kSecond + kMinute, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(severity(wrong, c.now) >= severity(cpuLow, c.now), c.withTrouble)
        << formatDuration(c.now);
    EXPECT_GT(severity(wrong, c.now), severity(NodeState{}, c.now)) << formatDuration(c.now);
  }
}

}  // namespace
}  // namespace emu

namespace emu {
namespace {

// node-01 … node-20, node-07 and node-15 at capacity.
NodeTracker twentyNodes() {
  std::vector<std::string> ids;
  for (int i = 1; i <= 20; ++i) ids.push_back((i < 10 ? "node-0" : "node-") + std::to_string(i));
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  for (const std::string& id : ids) {
    bool full = id == "node-07" || id == "node-15";
    tracker.onRecord(record(id, full ? 250 : 57), 0, {0, 0}, events);
  }
  return tracker;
}

std::vector<std::string> rowIds(const std::vector<TableLine>& lines) {
  std::vector<std::string> ids;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    std::string t = plainText(lines[i]);
    if (t.starts_with("node-")) ids.push_back(t.substr(0, 7));
  }
  return ids;
}

// Ten rows: the header's three, six nodes and the line counting the rest,
// which counts those in trouble on both sides of the page.
TEST(BuildTableView, ScrollsWithinTheNodesAndCountsTheRestOnBothSides) {
  NodeTracker tracker = twentyNodes();
  struct Case {
    std::size_t first;
    std::size_t clamped;
    std::string firstId;
    std::string last;
  };
  const Case cases[] = {
      {0, 0, "node-07", "… и ещё 14 нод, из них с условиями или нарушениями: 0"},
      {1, 1, "node-15", "… выше 1 нода, ниже 13 нод; из них с условиями или нарушениями: 1"},
      {2, 2, "node-01", "… выше 2 ноды, ниже 12 нод; из них с условиями или нарушениями: 2"},
      // Past the end: the last page, full.
      {500, 14, "node-14", "… выше 14 нод, ниже 0 нод; из них с условиями или нарушениями: 2"},
  };
  for (const Case& c : cases) {
    TableView view;
    view.first = c.first;
    std::vector<TableLine> lines = buildTable(tracker, figures(), kSecond, 10, 100, view);
    ASSERT_EQ(lines.size(), 10u) << c.first;
    EXPECT_EQ(view.first, c.clamped) << c.first;
    EXPECT_EQ(view.page, 6u) << c.first;
    EXPECT_EQ(rowIds(lines).front(), c.firstId) << c.first;
    EXPECT_EQ(plainText(lines.back()), c.last) << c.first;
  }
}

TEST(BuildTableView, FiltersByAPartOfTheIdAndSaysHowManyMatch) {
  TableView view;
  view.filter = "node-1";
  view.first = 3;  // all that match fit: back to the top
  std::vector<TableLine> lines = buildTable(twentyNodes(), figures(), kSecond, 24, 100, view);
  EXPECT_EQ(view.first, 0u);
  EXPECT_EQ(plainText(lines[0]),
            "подключено  фильтр \"node-1\": 10 из 20  emulator-watch  korvo.metrics.>  "
            "nats://127.0.0.1:4222");
  EXPECT_EQ(rowIds(lines),
            (std::vector<std::string>{"node-15", "node-10", "node-11", "node-12", "node-13",
                                      "node-14", "node-16", "node-17", "node-18", "node-19"}));
  view.filter = "no such";
  lines = buildTable(twentyNodes(), figures(), kSecond, 24, 100, view);
  EXPECT_TRUE(rowIds(lines).empty());
  EXPECT_EQ(lines.size(), 3u);
}

TEST(BuildTableView, OrdersByIdRateAndAgeWithTheOrderInTheHeader) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  // pbx-c every second for five seconds, pbx-a every 2 s, pbx-b once at 1 s.
  for (int i = 0; i <= 4; ++i) {
    tracker.onRecord(record("pbx-c", 250), 0, {i * kSecond, 0}, events);
    if (i % 2 == 0) tracker.onRecord(record("pbx-a", 57), 0, {i * kSecond, 0}, events);
  }
  tracker.onRecord(record("pbx-b", 57), 0, {kSecond, 0}, events);
  struct Case {
    SortOrder sort;
    std::vector<std::string> ids;
    std::string header;  // the start of the first line
  };
  const Case cases[] = {
      {SortOrder::kWorst, {"pbx-c", "pbx-a", "pbx-b"}, "подключено  emulator-watch"},
      {SortOrder::kId, {"pbx-a", "pbx-b", "pbx-c"}, "подключено  порядок: id  emulator-watch"},
      {SortOrder::kRate, {"pbx-c", "pbx-a", "pbx-b"}, "подключено  порядок: зап/с  emulator-watch"},
      {SortOrder::kAge,
       {"pbx-b", "pbx-a", "pbx-c"},
       "подключено  порядок: возраст  emulator-watch"},
  };
  for (const Case& c : cases) {
    TableView view;
    view.sort = c.sort;
    std::vector<TableLine> lines = buildTable(tracker, figures(), 4 * kSecond + 1, 24, 100, view);
    std::vector<std::string> ids;
    for (std::size_t i = 3; i < lines.size(); ++i) ids.push_back(plainText(lines[i]).substr(0, 5));
    EXPECT_EQ(ids, c.ids) << sortOrderName(c.sort);
    EXPECT_TRUE(plainText(lines[0]).starts_with(c.header)) << plainText(lines[0]);
    EXPECT_TRUE(plainText(lines[1]).starts_with("записей/с")) << plainText(lines[1]);
  }
}

TEST(BuildScreen, PutsTheLegendOnTheBottomLineAndTheHelpInPlaceOfTheTable) {
  TableView view;
  view.editing = true;
  std::vector<TableLine> lines = buildScreen(fleet(), figures(), kSecond, 24, 80, view);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(plainText(lines[23]), "Enter принять Esc снять фильтр Backspace стереть");
  EXPECT_TRUE(plainText(lines[0]).starts_with("подключено  фильтр \"\"▏: 3 из 3  "))
      << plainText(lines[0]);
  // On 80 columns the filter leaves the counts of the second line whole.
  EXPECT_TRUE(plainText(lines[1]).ends_with("потеряно клиентом 0")) << plainText(lines[1]);

  view = {};
  view.help = true;
  lines = buildScreen(fleet(), figures(), kSecond, 24, 80, view);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(plainText(lines[0]), "emulator-watch: клавиши таблицы");
  std::string all;
  for (const TableLine& line : lines) all += plainText(line) + "\n";
  for (const char* key : {"PgUp PgDn", "Home End", "h ? F1", "q F10 ^C", "Ctrl+Z", "/ \\ F4"}) {
    EXPECT_NE(all.find(std::string("  ") + key), std::string::npos) << key << "\n" << all;
  }
  // The lines that end each explanation are not cut by 80 columns.
  for (const char* end : {"(больше и старше первыми)\n", "последней минуты.\n"}) {
    EXPECT_NE(all.find(end), std::string::npos) << end << "\n" << all;
  }
  for (const TableLine& line : lines)
    EXPECT_LE(displayWidth(plainText(line)), 80u) << plainText(line);

  // Too few rows for a legend: the table alone.
  view.help = false;
  lines = buildScreen(fleet(), figures(), kSecond, 5, 80, view);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(plainText(lines.back()), "… и ещё 2 ноды, из них с условиями или нарушениями: 0");
}

}  // namespace
}  // namespace emu

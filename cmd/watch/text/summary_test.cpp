/*
 * These tests pin down the exit status, the reasons given for it, the text table and the JSON
 * object of the end summary. Each test fills a Summary by hand, with no watcher or server behind
 * it, and compares what comes out with literal text. Totals and per-node figures are set
 * separately, so a test that changes one must also change the other where both matter. Column
 * widths and Russian plural forms are part of the expected strings, so a change in wording or
 * spacing shows up here.
 */
#include "cmd/watch/text/summary.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "lib/exit_status.h"

namespace emu {
namespace {

// The totals agree with the nodes: 82 records are 41 + 41, and 3 violations are the 2 of pbx-03
// plus 1 that belongs to no node. It returns a fresh value, so a test may change its copy freely.
Summary twoNodes() {
  Summary s;
  s.window = 12300 * kMillisecond;
  s.records = 82;
  s.dropped = 7;
  NodeSummary a;
  a.id = "pbx-01";
  a.records = 41;
  a.meanPeriod = 300 * kMillisecond;
  NodeSummary b = a;
  b.id = "pbx-03";
  b.violations = 2;
  b.maxSkew = 3;
  // The array is indexed by the condition's number. Each entry holds how often the condition was
  // raised and for how long in all: {1, 12 s} is printed as "OVERLOAD ×1 12s".
  b.conditions[static_cast<std::size_t>(Condition::kOverload)] = {1, 12 * kSecond};
  b.conditions[static_cast<std::size_t>(Condition::kStale)] = {2, 1500 * kMillisecond};
  s.violations = 3;
  s.unnamedViolations = 1;
  s.nodes = {a, b};
  return s;
}

TEST(Summary, StatusThreeWithViolationsOrMismatchesAndEveryReasonListed) {
  Summary clean;
  // One record is needed for a pass, because a window with none fails on its own.
  clean.records = 1;
  EXPECT_EQ(clean.exitStatus(), 0);
  EXPECT_TRUE(summaryReasons(clean).empty());
  clean.scenario = "normal";
  EXPECT_EQ(clean.exitStatus(), 0);

  Summary s = twoNodes();
  s.scenario = "overload";
  // The nodes stand out of id order on purpose: the reasons must keep the order of this list,
  // after the count of violations.
  s.mismatches = {{"unseen", "pbx-03", "", "", "", "pbx-03: ни одной записи"},
                  {"unseen", "pbx-02", "", "", "", "pbx-02: ни одной записи"}};
  EXPECT_EQ(s.exitStatus(), kExitCheckFailed);
  EXPECT_EQ(summaryReasons(s),
            (std::vector<std::string>{"нарушений контракта: 3",
                                      "ожидание overload: pbx-03: ни одной записи",
                                      "ожидание overload: pbx-02: ни одной записи"}));
}

TEST(SummaryText, LinesUpItsColumnsAfterALongNodeId) {
  Summary s = twoNodes();
  s.nodes[1].id = "mgw-frankfurt-dc1-a";
  std::string text = summaryText(s);
  EXPECT_NE(text.find("\nнода                  записей   период  нарушений  условия\n"
                      "pbx-01                     41    300ms          0  —\n"
                      "mgw-frankfurt-dc1-a        41    300ms          2  OVERLOAD"),
            std::string::npos)
      << text;
}

// Ids longer than the column are cut in the middle as the live table cuts
// them, with enough of their ends kept that two ids never read the same.
TEST(SummaryText, CutsLongIdsInTheMiddleAndKeepsThemApart) {
  Summary s = twoNodes();
  // Each id is 18 + 40 + 2 = 60 characters and differs from the other only in its last one, so a
  // cut at the end would make both read the same. The cut keeps 17 characters, the ellipsis and
  // the last 8, which is 26 columns.
  std::string frankfurt = "mgw-frankfurt-dc1-" + std::string(40, 'x');
  s.nodes[0].id = frankfurt + "-a";
  s.nodes[1].id = frankfurt + "-b";
  s.nodes.push_back(s.nodes[0]);
  // Even an id of thousands of characters gets the same 26 columns and does not widen the table.
  s.nodes.back().id = std::string(3920, 'h');
  std::string text = summaryText(s);
  const std::string figures = "       41    300ms          ";
  EXPECT_NE(text.find("\nнода" + std::string(23, ' ') +
                      "  записей   период  нарушений  условия\n"
                      "mgw-frankfurt-dc1…xxxxxx-a " +
                      figures +
                      "0  —\n"
                      "mgw-frankfurt-dc1…xxxxxx-b " +
                      figures + "2  OVERLOAD ×1 12s, STALE ×2 1.5s\n" + std::string(17, 'h') + "…" +
                      std::string(8, 'h') + " " + figures +
                      "0  —\n"
                      "(без ноды)" +
                      std::string(17, ' ') + "        —        —          1  —\n"),
            std::string::npos)
      << text;
}

TEST(SummaryText, IsATableOfNodesThenTheVerdictAndTheStatus) {
  Summary s = twoNodes();
  s.outages = 1;
  s.offline = 3 * kSecond;
  s.scenario = "overload";
  // The whole text is compared, so the order of the lines counts too. The scenario reads as
  // matched while the status is 3: the outage and the violations fail the check without any
  // mismatch.
  EXPECT_EQ(summaryText(s),
            "итог за 12.3s: записей 82, нарушений контракта 3, потеряно сообщений 7, обрывов "
            "связи 1 (3s)\n"
            "нода          записей   период  нарушений  условия\n"
            "pbx-01             41    300ms          0  —\n"
            "pbx-03             41    300ms          2  OVERLOAD ×1 12s, STALE ×2 1.5s\n"
            "(без ноды)          —        —          1  —\n"
            "ожидание overload: совпало\n"
            "статус 3:\n"
            "  обрыв связи с NATS в окне: 1 раз, без связи 3s\n"
            "  нарушений контракта: 3\n");
}

// A window passes only what it saw: each way of not seeing all of it
// fails it on its own, with the reason; never connecting is the watcher's
// failure, not the stream's.
TEST(Summary, AWindowNotWhollySeenFailsWithTheReason) {
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture; a change works only on
    // the Summary it is given.
    void (*change)(Summary&);
    int status;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"seen whole", [](Summary&) {}, kExitSuccess, {}},
      {"an outage",
       [](Summary& s) {
         s.outages = 2;
         s.offline = 4100 * kMillisecond;
       },
       kExitCheckFailed,
       {"обрыв связи с NATS в окне: 2 раза, без связи 4.1s"}},
      {"no record", [](Summary& s) { s.records = 0; }, kExitCheckFailed, {"ни одной записи"}},
      // Broken or late records were heard: the window saw the stream.
      {"only broken records",
       [](Summary& s) {
         s.records = 0;
         s.violations = 2;
       },
       kExitCheckFailed,
       {"нарушений контракта: 2"}},
      {"only late records",
       [](Summary& s) {
         s.records = 0;
         s.lateRecords = 4;
       },
       kExitSuccess,
       {}},
      {"a late first connection",
       [](Summary& s) { s.waitedForServer = 2500 * kMillisecond; },
       kExitCheckFailed,
       {"нет соединения с NATS первые 2.5s окна"}},
      {"never connected",
       [](Summary& s) {
         // No records and a wait as long as the window would each be a reason elsewhere, yet here
         // only the failure to connect is told, and the status is kExitFailure instead of
         // kExitCheckFailed.
         s.records = 0;
         s.neverConnected = true;
         s.waitedForServer = s.window;
         s.noServerError = "nats: no servers available for connection";
       },
       kExitFailure,
       {"ни разу не подключился к NATS за окно: nats: no servers available for connection"}},
      {"listed nodes still missing",
       [](Summary& s) {
         // The second id has a space, so it is quoted in the reason, while the plain one is
         // printed bare.
         s.missingAtEnd = {"pbx-02", "pbx 9"};
       },
       kExitCheckFailed,
       {"ни одной записи до конца окна от -nodes: pbx-02, \"pbx 9\""}},
  };
  for (const Case& c : cases) {
    Summary s;
    s.window = 8 * kSecond;
    s.records = 40;
    // The change runs after the defaults are set: some cases put records back to 0, and the never
    // connected case copies the window.
    c.change(s);
    EXPECT_EQ(s.exitStatus(), c.status) << c.name;
    EXPECT_EQ(summaryReasons(s), c.reasons) << c.name;
  }
}

TEST(Summary, AFailOnConditionRaisedFailsTheCheckWithItsReason) {
  Summary s;
  s.records = 10;
  // Each pair becomes a reason of its own, in this order, and is enough to fail the check with no
  // violation counted.
  s.failedOn = {{Condition::kDown, 2}, {Condition::kMissing, 1}};
  EXPECT_EQ(s.exitStatus(), kExitCheckFailed);
  EXPECT_EQ(summaryReasons(s), (std::vector<std::string>{"-fail-on DOWN: поднято 2 раза",
                                                         "-fail-on MISSING: поднято 1 раз"}));
}

TEST(SummaryText, ShowsAScreenfulOfNodesTheWorstFirstAndCountsTheRest) {
  Summary s;
  for (int i = 0; i < 30; ++i) {
    NodeSummary n;
    // Starting at 100 gives every id three digits, so the order by text is also the order by
    // number, and each id is exactly the 8 characters cut out below.
    n.id = "node-" + std::to_string(100 + i);
    n.records = 1;
    s.nodes.push_back(n);
  }
  // The indexes match the ids only until the sort: 29 is node-129, 17 is node-117 and 3 is
  // node-103.
  s.nodes[29].violations = 1;
  s.nodes[17].conditions[static_cast<std::size_t>(Condition::kMissing)] = {1, 9 * kSecond};
  s.nodes[3].conditions[static_cast<std::size_t>(Condition::kDown)] = {1, 2 * kSecond};
  // The caller sorts. summaryText prints nodes as they come, as the tests above show, where pbx-01
  // without violations stands before pbx-03 with two.
  std::sort(s.nodes.begin(), s.nodes.end(), worseFirst);
  s.refusedRecords = 12;
  s.maxNodes = 30;
  std::string text = summaryText(s);
  std::vector<std::string> rows;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (line.starts_with("node-")) rows.push_back(line.substr(0, 8));
  }
  // ASSERT stops the test here, since the lines below index into rows. Of the 30 nodes 20 are
  // shown, which leaves the 10 counted on the line for the rest.
  ASSERT_EQ(rows.size(), 20u) << text;
  EXPECT_EQ(rows[0], "node-129") << "violations first";
  EXPECT_EQ(rows[1], "node-117") << "then the longest time under conditions";
  EXPECT_EQ(rows[2], "node-103");
  EXPECT_EQ(rows[3], "node-100") << "then by id";
  EXPECT_NE(text.find("\n… и ещё нод: 10 (все — в -view json)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nнод больше -max-nodes 30: записей новых нод не учтено 12\n"),
            std::string::npos)
      << text;
}

TEST(SummaryText, CountsLateRecordsPerNodeApartFromViolations) {
  Summary s = twoNodes();
  // The total, the unnamed count and the node's own count are all cleared, so late records are the
  // only thing left that could fail the check.
  s.violations = 0;
  s.unnamedViolations = 0;
  s.nodes[1].violations = 0;
  s.nodes[0].lateRecords = 12;
  s.nodes[1].lateRecords = 3;
  s.lateRecords = 15;
  std::string text = summaryText(s);
  EXPECT_NE(text.find("\nопоздавших записей 15 (pbx-01 12, pbx-03 3): издатель держал их, пока не "
                      "было связи; не нарушения\n"),
            std::string::npos)
      << text;
  // The text from the last "статус" to the end must be this one line, so no reason follows it. The
  // 7 dropped messages from twoNodes are still there and do not fail the check either.
  EXPECT_EQ(text.substr(text.rfind("статус")), "статус 0\n") << "late is not wrong";
  EXPECT_EQ(summaryText(twoNodes()).find("опоздавших"), std::string::npos) << "said only when some";
}

TEST(SummaryText, SaysStatusZeroWhenClean) {
  Summary s;
  s.window = kSecond;
  s.records = 3;
  std::string text = summaryText(s);
  EXPECT_EQ(text.substr(text.rfind("статус")), "статус 0\n");
}

// A node heard once or never has no period: null, not a period of 0; a node
// never heard has no skew either.
TEST(SummaryJSON, WhatWasNotMeasuredIsNull) {
  Summary s = twoNodes();
  // A period needs two records, so it is null for both counts. One record is enough to measure
  // skew, so there 0 is a real value and is written as 0.
  for (std::int64_t records : {0, 1}) {
    s.nodes[0].records = records;
    s.nodes[0].meanPeriod = 0;
    s.nodes[0].maxSkew = 0;
    std::string json = summaryJSON(s);
    const std::string skew = records == 0 ? "null" : "0";
    EXPECT_NE(json.find(R"("late_records":0,"max_skew_s":)" + skew + ","), std::string::npos)
        << json;
    EXPECT_NE(json.find(R"({"node":"pbx-01","records":)" + std::to_string(records) +
                        R"(,"mean_period_s":null,)"),
              std::string::npos)
        << json;
    // The other node is the control: its 300 ms are written in seconds, as 0.3, whatever the first
    // node lacks.
    EXPECT_NE(json.find(R"({"node":"pbx-03","records":41,"mean_period_s":0.3,)"), std::string::npos)
        << json;
  }
}

}  // namespace
}  // namespace emu

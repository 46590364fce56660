/*
 * Checks how a finished watch window is judged and rendered: the exit status with its reasons, the
 * table for people and the JSON object. Apart from the empty cases, the tests start from one
 * two-node summary and change only the fields they are about. The expected output is spelled out
 * literally, so a change of wording, padding or key order shows up here.
 */
#include "cmd/watch/summary.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

// The figures agree with each other: 41 records 300ms apart leave 40 gaps, 12 s of the 12.3 s
// window, and two such nodes make 82 records.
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
  b.conditions[static_cast<std::size_t>(Condition::kOverload)] = {1, 12 * kSecond};
  b.conditions[static_cast<std::size_t>(Condition::kStale)] = {2, 1500 * kMillisecond};
  // Two on pbx-03 plus the one that names no node. The total is a field of its own, so all three
  // numbers have to be changed together.
  s.violations = 3;
  s.unnamedViolations = 1;
  s.nodes = {a, b};
  return s;
}

TEST(Summary, StatusOneWithViolationsOrMismatchesAndEveryReasonListed) {
  Summary clean;
  EXPECT_EQ(clean.exitStatus(), 0);
  EXPECT_TRUE(clean.reasons().empty());
  clean.scenario = "normal";
  EXPECT_EQ(clean.exitStatus(), 0);

  Summary s = twoNodes();
  s.scenario = "overload";
  // pbx-03 is put before pbx-02 on purpose of order: the reasons must follow this list, not the
  // ids, with the violations' single line ahead of them.
  s.mismatches = {"pbx-03: ни одной записи", "pbx-02: ни одной записи"};
  EXPECT_EQ(s.exitStatus(), 1);
  EXPECT_EQ(s.reasons(), (std::vector<std::string>{"нарушений контракта: 3",
                                                   "ожидание overload: pbx-03: ни одной записи",
                                                   "ожидание overload: pbx-02: ни одной записи"}));
}

TEST(SummaryText, LinesUpItsColumnsAfterALongNodeId) {
  Summary s = twoNodes();
  // At 19 characters this id moves the right edge of the records column from 21, as in the next
  // test, to 29, and the short pbx-01 row must move with it.
  s.nodes[1].id = "mgw-frankfurt-dc1-a";
  std::string text = summaryText(s);
  EXPECT_NE(text.find("\nнода                  записей   период  нарушений  условия\n"
                      "pbx-01                     41    300ms          0  —\n"
                      "mgw-frankfurt-dc1-a        41    300ms          2  OVERLOAD"),
            std::string::npos)
      << text;
}

TEST(SummaryText, IsATableOfNodesThenTheVerdictAndTheStatus) {
  Summary s = twoNodes();
  s.outages = 1;
  s.offline = 3 * kSecond;
  // With no mismatches the expectation counts as met, yet the status is still 1 because of the
  // violations.
  s.scenario = "overload";
  EXPECT_EQ(summaryText(s),
            "итог за 12.3s: записей 82, нарушений контракта 3, потеряно сообщений 7, обрывов "
            "связи 1 (3s)\n"
            "нода          записей   период  нарушений  условия\n"
            "pbx-01             41    300ms          0  —\n"
            "pbx-03             41    300ms          2  OVERLOAD ×1 12s, STALE ×2 1.5s\n"
            "(без ноды)          —        —          1  —\n"
            "ожидание overload: совпало\n"
            "статус 1:\n"
            "  нарушений контракта: 3\n");
}

TEST(SummaryText, SaysStatusZeroWhenClean) {
  Summary s;
  s.window = kSecond;
  std::string text = summaryText(s);
  // Taking everything from the last "статус" to the end also proves that no reasons follow it.
  EXPECT_EQ(text.substr(text.rfind("статус")), "статус 0\n");
}

TEST(SummaryJSON, IsOneObjectWithTheSameFigures) {
  Summary s = twoNodes();
  s.scenario = "stale";
  // A mismatch turns "matched" false and appears twice: bare under "expect", and with the
  // scenario's name in front under "reasons".
  s.mismatches = {"pbx-01: не стала STALE"};
  EXPECT_EQ(summaryJSON(s),
            R"({"event":"summary","window_s":12.3,"records":82,"violations":3,)"
            R"("unnamed_violations":1,"dropped":7,"outages":0,"offline_s":0,"nodes":[)"
            R"({"node":"pbx-01","records":41,"mean_period_s":0.3,"violations":0,"max_skew_s":0,)"
            R"("conditions":{}},)"
            R"({"node":"pbx-03","records":41,"mean_period_s":0.3,"violations":2,"max_skew_s":3,)"
            R"("conditions":{"OVERLOAD":{"count":1,"total_s":12},"STALE":{"count":2,"total_s":1.5}}}],)"
            R"("expect":{"scenario":"stale","matched":false,"mismatches":["pbx-01: не стала STALE"]},)"
            R"("status":1,"reasons":["нарушений контракта: 3","ожидание stale: pbx-01: не стала STALE"]})");
}

}  // namespace
}  // namespace emu

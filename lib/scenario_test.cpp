/*
 * Checks the scenario table and chaosStep against exact figures, with chance replaced by scripted
 * draws. The table tests go from a name through lookupScenario to the built fleet, and on to the
 * record generate makes of one node. The chaos tests hand chaosStep a working copy of the fleet
 * beside the original, then compare the whole fleet or the changed part. Where exhausted() is
 * checked, a draw left unused fails the test too, so the number of draws is pinned as well as the
 * values.
 */
#include "lib/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scripted_random.h"

namespace emu {
namespace {

using emu::testing::ScriptedRandom;

TEST(ScenarioTable, ListsTheDocumentedNamesInUsageOrder) {
  std::vector<std::string> names;
  for (const scenarioEntry& row : kScenarios) names.emplace_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"normal", "overload", "cpu-low", "fail-high",
                                             "node-down", "stale", "chaos"}));
}

// A hit must be the table's own row, so addresses are compared, while the name passed in is a
// fresh string: the match has to rest on the bytes, not on the pointer.
TEST(ScenarioTable, FindsEachNameExactlyAndNothingElse) {
  for (const scenarioEntry& row : kScenarios) {
    EXPECT_EQ(lookupScenario(std::string(row.name)), &row) << row.name;
  }
  // Near misses by case, padding, separator and length; "stal" and the empty name would get
  // through a lookup that accepted prefixes.
  for (const char* name :
       {"Normal", " normal", "normal ", "", "cpu_low", "chaos\n", "stal", "nodedown"}) {
    EXPECT_EQ(lookupScenario(name), nullptr) << name;
  }
}

// pbx-03's record in each scenario with every draw at one half: its
// documented faults where it has them, the middle of its base ranges
// (5-59 calls, 60-90 % idle, load 0.05-0.5, 0-1 % failures) elsewhere.
TEST(ScenarioTable, EachScenarioGivesPbx03ItsDocumentedValues) {
  struct Case {
    const char* name;
    // Status takes no draw, so node-down still has 4; overload fixes calls, idle and load, which
    // leaves only the failure rate.
    int draws;  // the fields left to chance
    const char* status;
    std::int64_t calls;
    double idle, load, fail;
    RunKind run;
  };
  // A half draw gives 5 + 0.5 * (59 - 5) = 32 calls, 60 + 0.5 * 30 = 75 idle and 0.05 + 0.5 * 0.45
  // = 0.275 load.
  const Case cases[] = {
      {"normal", 4, "ok", 32, 75, 0.275, 0.5, RunKind::kSteady},
      {"overload", 1, "ok", 250, 10, 5, 0.5, RunKind::kSteady},
      {"cpu-low", 3, "ok", 32, 3, 0.275, 0.5, RunKind::kSteady},
      {"fail-high", 3, "ok", 32, 75, 0.275, 20, RunKind::kSteady},
      {"node-down", 4, "down", 32, 75, 0.275, 0.5, RunKind::kSteady},
      {"stale", 4, "ok", 32, 75, 0.275, 0.5, RunKind::kStale},
      {"chaos", 4, "ok", 32, 75, 0.275, 0.5, RunKind::kChaos},
  };
  const Fleet base = scenarioNormal();
  for (const Case& c : cases) {
    const scenarioEntry* row = lookupScenario(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->run, c.run) << c.name;
    Fleet fleet = row->build();
    ASSERT_EQ(fleet.size(), 3u) << c.name;
    EXPECT_EQ(fleet[0], base[0]) << c.name << ": pbx-01 is the base node";
    EXPECT_EQ(fleet[1], base[1]) << c.name << ": pbx-02 is the base node";

    ScriptedRandom random;
    for (int i = 0; i < c.draws; ++i) random.uniform(0.5);
    nodeMetric m = generate(fleet[2], random, [] { return std::int64_t{0}; });
    EXPECT_TRUE(random.exhausted()) << c.name;
    EXPECT_EQ(m.NodeID, "pbx-03");
    EXPECT_STREQ(m.Status, c.status) << c.name;
    EXPECT_EQ(m.ActiveCalls, c.calls) << c.name;
    EXPECT_EQ(m.MaxCalls, 250) << c.name;
    EXPECT_DOUBLE_EQ(m.IdleCPU, c.idle) << c.name;
    EXPECT_DOUBLE_EQ(m.LoadAvg, c.load) << c.name;
    EXPECT_DOUBLE_EQ(m.CallFailureRate, c.fail) << c.name;
  }
}

TEST(StaleScenario, SilencesPbx01) {
  const Fleet fleet = lookupScenario("stale")->build();
  // kStaleNode is a position, not an ID, so reordering the fleet would silence another node; the
  // bound is asserted before the index is used.
  ASSERT_LT(kStaleNode, fleet.size());
  EXPECT_EQ(fleet[kStaleNode].nodeID, "pbx-01");
}

// pbx-01's record once a chaos fault has hit it, its other draws at 0.
TEST(ChaosScenario, EachFaultShowsItsDocumentedValue) {
  struct Case {
    int draws;
    const char* status;
    std::int64_t calls;
    double idle, fail;
  };
  // Rows pair with kChaosFaults by index, hence the size check below. The first fault fixes status
  // and leaves all four draws; the others each fix a drawn field and leave three. Unfixed fields
  // sit at the low end of their range, such as 10 calls and 40 idle.
  const Case want[] = {
      {4, "down", 10, 40, 0}, {3, "ok", 250, 40, 0}, {3, "ok", 10, 2, 0}, {3, "ok", 10, 40, 25}};
  ASSERT_EQ(std::size(want), kChaosFaults.size());
  for (std::size_t k = 0; k < kChaosFaults.size(); ++k) {
    nodeSpec node = scenarioChaos()[0];
    node.*kChaosFaults[k].field = fixedValue(kChaosFaults[k].value);
    ScriptedRandom random;
    for (int i = 0; i < want[k].draws; ++i) random.uniform(0);
    nodeMetric m = generate(node, random, [] { return std::int64_t{0}; });
    EXPECT_TRUE(random.exhausted()) << "fault " << k;
    EXPECT_STREQ(m.Status, want[k].status) << "fault " << k;
    EXPECT_EQ(m.ActiveCalls, want[k].calls) << "fault " << k;
    EXPECT_EQ(m.IdleCPU, want[k].idle) << "fault " << k;
    EXPECT_EQ(m.LoadAvg, 0.1) << "fault " << k;
    EXPECT_EQ(m.CallFailureRate, want[k].fail) << "fault " << k;
  }
}

// Each chaos kind and the node it hits, applied to a healthy base fleet.
TEST(ChaosStep, EachKindChangesOnlyItsGenerator) {
  struct Case {
    std::uint64_t idx, kind;
    void (*change)(nodeSpec&);
  };
  const Case cases[] = {
      {0, 0, [](nodeSpec& n) { n.status = fixedValue(0); }},
      {1, 1, [](nodeSpec& n) { n.calls = fixedValue(250); }},
      {2, 2, [](nodeSpec& n) { n.idleCPU = fixedValue(2); }},
      {1, 3, [](nodeSpec& n) { n.failRate = fixedValue(25); }},
      {2, 4, [](nodeSpec&) {}},  // heal of a healthy node changes nothing
  };
  const Fleet original = scenarioChaos();
  for (const Case& c : cases) {
    Fleet fleet = original;
    ScriptedRandom random;
    // The three draws of a full step: 0 out of kChaosOneIn lets a change through, then one of 3
    // nodes, then one of 5 changes, the four faults and the heal as number 4.
    random.below(4, 0).below(3, c.idx).below(5, c.kind);
    chaosStep(fleet, original, random);
    EXPECT_TRUE(random.exhausted());
    Fleet want = original;
    c.change(want[c.idx]);
    EXPECT_EQ(fleet, want) << "idx " << c.idx << " kind " << c.kind;
  }
}

TEST(ChaosStep, FaultsAccumulateRepeatsAreNoOpsAndHealRestoresAll) {
  const Fleet original = scenarioChaos();
  Fleet fleet = original;
  // Each step gets a script of its own, so the fleet is all that carries over from one step to the
  // next.
  auto step = [&](std::uint64_t idx, std::uint64_t kind) {
    ScriptedRandom random;
    random.below(4, 0).below(3, idx).below(5, kind);
    chaosStep(fleet, original, random);
  };
  step(1, 0);
  step(1, 3);
  step(0, 2);
  Fleet want = original;
  want[1].status = fixedValue(0);
  want[1].failRate = fixedValue(25);
  want[0].idleCPU = fixedValue(2);
  EXPECT_EQ(fleet, want);

  step(1, 3);  // the same fault again
  EXPECT_EQ(fleet, want);

  // Node 1 holds two faults by now and one heal clears both, while the idle CPU fault on node 0
  // must stay.
  step(1, 4);
  want[1] = original[1];
  EXPECT_EQ(fleet, want) << "heal puts back every field of that node only";
}

TEST(ChaosStep, GateOtherThanZeroChangesNothingAndDrawsNoMore) {
  const Fleet original = scenarioChaos();
  for (std::uint64_t gate : {1u, 2u, 3u}) {
    Fleet fleet = original;
    // The fleet starts out different from the original, so that a heal run by mistake would show.
    fleet[0].calls = fixedValue(250);
    Fleet before = fleet;
    ScriptedRandom random;
    random.below(4, gate);
    chaosStep(fleet, original, random);
    EXPECT_TRUE(random.exhausted());
    EXPECT_EQ(fleet, before);
  }
}

// The node draw is bounded by the fleet's size, here 1, and is still made when there is only one
// node to pick.
TEST(ChaosStep, OneNodeFleetDrawsItsNodeOverOne) {
  const Fleet original = {scenarioChaos()[0]};
  Fleet fleet = original;
  ScriptedRandom random;
  random.below(4, 0).below(1, 0).below(5, 1);
  chaosStep(fleet, original, random);
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(fleet[0].calls, fixedValue(250));
}

TEST(ChaosStep, RecordDrawsFollowTheFaultDraws) {
  // The tick's own draws come first, then the snapshot of the changed node
  // draws from the same source and shows the fault.
  const Fleet original = scenarioChaos();
  Fleet fleet = original;
  ScriptedRandom random;
  // Change 3 fixes the failure rate of the third node, so its record needs three more draws
  // instead of four; the calls draw of 0 gives the low end, 5.
  random.below(4, 0).below(3, 2).below(5, 3);
  random.uniform(0).uniform(0).uniform(0);  // calls, idle CPU, load of pbx-03
  chaosStep(fleet, original, random);
  nodeMetric m = generate(fleet[2], random, [] { return std::int64_t{0}; });
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(m.CallFailureRate, 25);
  EXPECT_EQ(m.ActiveCalls, 5);
}

}  // namespace
}  // namespace emu

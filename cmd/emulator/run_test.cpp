#include "cmd/emulator/run.h"

#include <gtest/gtest.h>

#include "lib/scenario.h"
#include "tests/support/scripted_random.h"

namespace emu {
namespace {

using emu::testing::ScriptedRandom;

// Every shared row, found by its name, with the loop of its kind of run.
TEST(ScenarioTable, JoinsEachScenarioToTheLoopOfItsKind) {
  for (const scenarioRow& scenario : kScenarios) {
    const scenarioEntry* entry = lookupScenario(scenario.name);
    ASSERT_NE(entry, nullptr) << scenario.name;
    EXPECT_EQ(entry->name, scenario.name);
    EXPECT_EQ(entry->build, scenario.build) << scenario.name;
    runLoop want = scenario.run == RunKind::kStale   ? runStale
                   : scenario.run == RunKind::kChaos ? runChaos
                                                 : runSteady;
    EXPECT_EQ(entry->run, want) << scenario.name;
  }
  for (const char* name : {"Normal", " normal", "normal ", "", "cpu_low", "chaos\n"}) {
    EXPECT_EQ(lookupScenario(name), nullptr) << name;
  }
}

std::vector<std::string> ids(const std::vector<const nodeSpec*>& nodes) {
  std::vector<std::string> out;
  for (const nodeSpec* n : nodes) out.push_back(n->nodeID);
  return out;
}

TEST(StaleRun, FirstNodeFallsSilentStrictlyAfterTenSeconds) {
  Fleet base = scenarioStale();
  Fleet twin = base;
  twin.push_back(base[0]);  // a later node sharing the first node's id
  Fleet single = {base[0]};
  using V = std::vector<std::string>;
  struct Case {
    const Fleet* fleet;
    Duration elapsed;
    V want;
  };
  const Case cases[] = {
      {&base, 0, {"pbx-01", "pbx-02", "pbx-03"}},
      {&base, 5 * kSecond, {"pbx-01", "pbx-02", "pbx-03"}},
      {&base, 10'000'000'000, {"pbx-01", "pbx-02", "pbx-03"}},
      {&base, 10'000'000'001, {"pbx-02", "pbx-03"}},
      {&base, kHour, {"pbx-02", "pbx-03"}},
      {&twin, 10'000'000'000, {"pbx-01", "pbx-02", "pbx-03", "pbx-01"}},
      {&twin, 10'000'000'001, {"pbx-02", "pbx-03"}},
      {&single, 10 * kSecond, {"pbx-01"}},
      {&single, 10 * kSecond + 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(staleTickNodes(*c.fleet, (*c.fleet)[0].nodeID, c.elapsed)), c.want)
        << c.fleet->size() << " nodes, elapsed " << c.elapsed;
  }
}

TEST(StaleRun, NodesAreTheFleetsOwnNotCopies) {
  Fleet fleet = scenarioStale();
  std::vector<const nodeSpec*> nodes = staleTickNodes(fleet, "pbx-01", 0);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[2], &fleet[2]);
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

  step(1, 4);
  want[1] = original[1];
  EXPECT_EQ(fleet, want) << "heal puts back every field of that node only";
}

TEST(ChaosStep, GateOtherThanZeroChangesNothingAndDrawsNoMore) {
  const Fleet original = scenarioChaos();
  for (std::uint64_t gate : {1u, 2u, 3u}) {
    Fleet fleet = original;
    fleet[0].calls = fixedValue(250);
    Fleet before = fleet;
    ScriptedRandom random;
    random.below(4, gate);
    chaosStep(fleet, original, random);
    EXPECT_TRUE(random.exhausted());
    EXPECT_EQ(fleet, before);
  }
}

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

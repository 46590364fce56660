#include "lib/node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/scripted_random.h"

namespace emu {
namespace {

using emu::testing::ScriptedRandom;

std::int64_t fixedClock() { return 1767225600; }

constexpr double kJustBelowOne = 1.0 - 0x1.0p-53;

TEST(ValueSpec, FixedTakesNoDrawAndRandomScalesOneDraw) {
  ScriptedRandom none;
  EXPECT_EQ(fixedValue(3).get(none), 3);

  struct Case {
    valueSpec generator;
    double r;
    double want;
  };
  const Case cases[] = {
      {randomBetween(10, 100), 0, 10},
      {randomBetween(10, 100), 0.5, 55},
      {randomBetween(0.1, 1.0), 0, 0.1},
      // (max - min) * r + min rounded step by step: no fused multiply-add.
      {randomBetween(0.1, 1.0), 0.3, (1.0 - 0.1) * 0.3 + 0.1},
      {randomBetween(40, 95), kJustBelowOne, 95},  // the sum rounds up to max
      {randomBetween(10, 100), kJustBelowOne, (100.0 - 10.0) * kJustBelowOne + 10.0},
  };
  for (const Case& c : cases) {
    ScriptedRandom random;
    random.uniform(c.r);
    EXPECT_EQ(c.generator.get(random), c.want)
        << c.generator.min << ".." << c.generator.max << " r=" << c.r;
    EXPECT_TRUE(random.exhausted());
  }
}

TEST(ValueSpec, ProductAndSumRoundSeparately) {
  // For these operands a fused multiply-add rounds once and gives another
  // last bit than the product and the sum rounded one after the other.
  const double lo = 0.1, hi = 1.0, r = 0x1.1cap-5;
  volatile double product = (hi - lo) * r;
  double separate = product + lo;
  ASSERT_NE(std::fma(hi - lo, r, lo), separate);
  ScriptedRandom random;
  random.uniform(r);
  EXPECT_EQ(randomBetween(lo, hi).get(random), separate);
}

TEST(StatusFromValue, DownOnlyBelowOneHalf) {
  const std::pair<double, std::string_view> cases[] = {
      {1, "ok"},      {0.5, "ok"}, {std::numeric_limits<double>::quiet_NaN(), "ok"},
      {0.49, "down"}, {0, "down"}, {-1, "down"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(statusFromValue(v), want) << v;
}

TEST(Generate, DrawsInFieldOrderAndTruncatesCounts) {
  nodeSpec node{"pbx-x",
                randomBetween(0, 1),
                randomBetween(10, 100),
                250.9,
                randomBetween(40, 95),
                randomBetween(0.1, 1.0),
                randomBetween(0, 2)};
  ScriptedRandom random;
  random.uniform(0.25).uniform(0.9997).uniform(0).uniform(0.5).uniform(0.75);
  nodeMetric m = generate(node, random, fixedClock);
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(m.NodeID, "pbx-x");
  EXPECT_EQ(m.TS, 1767225600);
  EXPECT_STREQ(m.Status, "down");  // 0.25
  EXPECT_EQ(m.ActiveCalls, 99);    // 99.973 truncated
  EXPECT_EQ(m.MaxCalls, 250);      // 250.9 truncated
  EXPECT_EQ(m.IdleCPU, 40);        // r = 0 gives min
  EXPECT_EQ(m.LoadAvg, 0.9 * 0.5 + 0.1);
  EXPECT_EQ(m.CallFailureRate, 1.5);
}

TEST(Generate, AllFixedNodeTakesNoDraw) {
  nodeSpec node{"n",           fixedValue(1), fixedValue(7.9), 10,
                fixedValue(3), fixedValue(5), fixedValue(20)};
  ScriptedRandom none;
  nodeMetric m = generate(node, none, fixedClock);
  EXPECT_STREQ(m.Status, "ok");
  EXPECT_EQ(m.ActiveCalls, 7);
  EXPECT_EQ(m.IdleCPU, 3);
  EXPECT_EQ(m.LoadAvg, 5);
  EXPECT_EQ(m.CallFailureRate, 20);
}

TEST(Generate, ReadsTheWallClockInWholeSeconds) {
  nodeSpec node = scenarioNormal().front();
  std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  nodeMetric m = generate(node);
  std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GE(m.TS, before);
  EXPECT_LE(m.TS, after);
}

// The ranges a consumer is told of, as whole numbers of calls and the
// percentages and loads the records carry.
struct DocumentedNode {
  const char* id;
  std::int64_t callsLo, callsHi;
  double idleLo, idleHi, loadLo, loadHi, failLo, failHi;
};
constexpr DocumentedNode kDocumentedBase[] = {
    {"pbx-01", 10, 99, 40, 95, 0.1, 1.0, 0, 2},
    {"pbx-02", 50, 199, 15, 45, 0.5, 2.0, 1, 8},
    {"pbx-03", 5, 59, 60, 90, 0.05, 0.5, 0, 1},
};

nodeMetric snapshotAt(const nodeSpec& node, double r) {
  ScriptedRandom random;
  random.uniform(r).uniform(r).uniform(r).uniform(r);
  nodeMetric m = generate(node, random, fixedClock);
  EXPECT_TRUE(random.exhausted()) << node.nodeID << ": four draws per base-fleet snapshot";
  return m;
}

TEST(BaseFleet, RecordsSpanTheDocumentedRangesFromEndToEnd) {
  const std::pair<const char*, Fleet (*)()> builders[] = {
      {"normal", scenarioNormal}, {"stale", scenarioStale}, {"chaos", scenarioChaos}};
  for (const auto& [name, build] : builders) {
    const Fleet fleet = build();
    ASSERT_EQ(fleet.size(), std::size(kDocumentedBase)) << name;
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      const DocumentedNode& want = kDocumentedBase[i];
      std::string where = std::string(name) + " " + want.id;
      EXPECT_EQ(fleet[i].nodeID, want.id) << where;

      nodeMetric low = snapshotAt(fleet[i], 0);
      EXPECT_STREQ(low.Status, "ok") << where;
      EXPECT_EQ(low.MaxCalls, 250) << where;
      EXPECT_EQ(low.ActiveCalls, want.callsLo) << where;
      EXPECT_EQ(low.IdleCPU, want.idleLo) << where;
      EXPECT_EQ(low.LoadAvg, want.loadLo) << where;
      EXPECT_EQ(low.CallFailureRate, want.failLo) << where;

      // The largest draw reaches the top of each range without passing it.
      nodeMetric high = snapshotAt(fleet[i], kJustBelowOne);
      EXPECT_STREQ(high.Status, "ok") << where;
      EXPECT_EQ(high.MaxCalls, 250) << where;
      EXPECT_EQ(high.ActiveCalls, want.callsHi) << where;
      for (auto [got, top] :
           {std::pair{high.IdleCPU, want.idleHi}, std::pair{high.LoadAvg, want.loadHi},
            std::pair{high.CallFailureRate, want.failHi}}) {
        EXPECT_LE(got, top) << where;
        EXPECT_NEAR(got, top, 1e-12) << where;
      }
    }
  }
}

}  // namespace
}  // namespace emu

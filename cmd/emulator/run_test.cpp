/*
 * Checks which nodes a stale-run tick selects, by calling the selection directly with chosen
 * elapsed times, so nothing waits on a clock.
 */
#include "cmd/emulator/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emu {
namespace {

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
  // Durations count nanoseconds: 10'000'000'000 is exactly the limit and keeps the node, one more
  // drops it. In the twin fleet both pbx-01 entries go together, since the match is by id and not
  // by position; the single-node fleet ends up empty.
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
  // Compares addresses, so an equal copy of the node would fail.
  EXPECT_EQ(nodes[2], &fleet[2]);
}

}  // namespace
}  // namespace emu

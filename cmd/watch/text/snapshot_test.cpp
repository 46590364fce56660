#include "cmd/watch/text/snapshot.h"

#include <gtest/gtest.h>

#include "tests/support/sample_metric.h"

namespace emu {
namespace {

TEST(SnapshotJSON, EveryNodeOnOneLineWithNullsForWhatANodeNeverHeardLacks) {
  NodeTracker tracker({}, 2 * kSecond);
  std::vector<Event> events;
  tracker.expect({"pbx-09"}, {0, 0});
  nodeMetric m = emu::testing::sampleMetric();
  m.ActiveCalls = m.MaxCalls;
  for (int i = 0; i < 3; ++i) tracker.onRecord(m, 0, {i * kSecond, 0}, events);
  std::string line = snapshotJSON(tracker, 2500 * kMillisecond, 1767225600 * kSecond);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line,
            "{\"time\":\"2026-01-01T00:00:00.000Z\",\"event\":\"snapshot\",\"nodes\":["
            "{\"node\":\"pbx-09\",\"conditions\":[],\"records\":0,\"violations\":0,"
            "\"age_s\":null,\"rate\":null,\"record\":null},"
            "{\"node\":\"pbx-01\",\"conditions\":[\"OVERLOAD\"],\"records\":3,\"violations\":0,"
            "\"age_s\":0.5,\"rate\":1,\"record\":{\"node_id\":\"pbx-01\",\"ts\":1767225600,"
            "\"status\":\"ok\",\"active_calls\":250,\"max_calls\":250,"
            "\"idle_cpu\":63.48213467290122,\"load_avg\":0.4721905712030245,"
            "\"call_failure_rate\":1.2046337197128312}}]}");
  EXPECT_EQ(snapshotJSON(NodeTracker({}, 0), 0, 1767225600 * kSecond),
            "{\"time\":\"2026-01-01T00:00:00.000Z\",\"event\":\"snapshot\",\"nodes\":[]}");
}

}  // namespace
}  // namespace emu

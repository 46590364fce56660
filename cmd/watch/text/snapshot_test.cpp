/*
 * Pins the snapshot of a tracker without nodes: the list is there and empty, not null.
 */
#include "cmd/watch/text/snapshot.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

TEST(SnapshotJSON, AFleetNotYetHeardIsAnEmptyList) {
  EXPECT_EQ(snapshotJSON(NodeTracker({}, 0), 0, 1767225600 * kSecond),
            "{\"time\":\"2026-01-01T00:00:00.000Z\",\"event\":\"snapshot\",\"nodes\":[]}");
}

}  // namespace
}  // namespace emu

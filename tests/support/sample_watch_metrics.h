// The figures the metrics page's and the endpoint's tests start from: a
// watcher that lost its connection once, with some records refused and a
// violation on a subject naming no node, and four nodes: pbx-03
// overloaded with violations and late records, pbx-02 down, pbx-09 never
// heard from, pbx-04 STALE.

#pragma once

#include "cmd/watch/core/metrics.h"

namespace emu::testing {

inline WatchMetrics fleet() {
  WatchMetrics m;
  m.version = "1.2.3";
  m.connected = true;
  m.records = 41;
  m.dropped = 2;
  m.outages = 1;
  m.refusedRecords = 5;
  m.unnamedViolations[static_cast<std::size_t>(ViolationKind::kSubject) - 1] = 3;
  NodeMetrics up;
  up.id = "pbx-03";
  up.heard = true;
  up.last = {1767225600, 250, 250, 10.5, 5, 0.4, "ok"};
  up.lastWall = 1767225600 * kSecond + 250 * kMillisecond;
  up.on.add(Condition::kOverload);
  up.records = 41;
  up.violations[static_cast<std::size_t>(ViolationKind::kCanonical) - 1] = 2;
  up.lateRecords = 7;
  NodeMetrics down = up;
  down.id = "pbx-02";
  down.lateRecords = 0;
  down.last.status = "down";
  down.violations = {};
  NodeMetrics silent;
  silent.id = "pbx-09";
  // Heard, overloaded when it fell silent, and STALE now: the tracker has
  // ended its value conditions.
  NodeMetrics stale = up;
  stale.id = "pbx-04";
  stale.on = {};
  stale.on.add(Condition::kStale);
  stale.violations = {};
  m.nodes = {up, down, silent, stale};
  return m;
}

}  // namespace emu::testing

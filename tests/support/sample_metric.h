// The record the unit tests start from: pbx-01's ordinary traffic at
// 2026-01-01T00:00:00Z, with full-precision floats as a fleet draws them.
// A test changes the fields it is about.

#pragma once

#include "lib/node.h"

namespace emu::testing {

inline nodeMetric sampleMetric() {
  nodeMetric m;
  m.NodeID = "pbx-01";
  m.TS = 1767225600;
  m.Status = "ok";
  m.ActiveCalls = 57;
  m.MaxCalls = 250;
  m.IdleCPU = 63.48213467290122;
  m.LoadAvg = 0.4721905712030245;
  m.CallFailureRate = 1.2046337197128312;
  return m;
}

}  // namespace emu::testing

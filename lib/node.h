// The emulated nodes: value generators, node descriptions, the snapshot one
// record is made of, and the fleets of every scenario.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/random.h"

namespace emu {

// Either a fixed value or a uniform draw between two bounds; the field the
// form does not use is 0.
struct valueSpec {
  double fixed = 0;
  double min = 0;
  double max = 0;
  bool isRand = false;

  // fixed, or (max - min) * r + min for one draw r in [0, 1).
  double get(RandomSource& random) const;

  bool operator==(const valueSpec&) const = default;
};

valueSpec fixedValue(double v);
valueSpec randomBetween(double lo, double hi);

struct nodeSpec {
  std::string nodeID;
  valueSpec status;  // below 0.5: the node reports itself down
  valueSpec calls;
  double maxCalls = 0;
  valueSpec idleCPU;  // percent
  valueSpec loadAvg;
  valueSpec failRate;  // percent

  bool operator==(const nodeSpec&) const = default;
};

// One snapshot of a node: the content of one published record.
struct nodeMetric {
  std::string NodeID;
  std::int64_t TS = 0;      // seconds since the Unix epoch
  const char* Status = "";  // "ok" or "down"
  std::int64_t ActiveCalls = 0;
  std::int64_t MaxCalls = 0;
  double IdleCPU = 0;
  double LoadAvg = 0;
  double CallFailureRate = 0;
};

using Fleet = std::vector<nodeSpec>;

// "down" below 0.5, otherwise (0.5 and NaN included) "ok".
const char* statusFromValue(double v);

std::int64_t wallClockSeconds();

// Reads the clock first, then draws status, calls, idle CPU, load and failure
// rate in that order, one draw per random generator.
nodeMetric generate(const nodeSpec& ns, RandomSource& random = processRandom(),
                    std::int64_t (*now)() = wallClockSeconds);

// The base fleet pbx-01, pbx-02, pbx-03.
Fleet scenarioNormal();
// The base fleet with faults fixed into its last node.
Fleet scenarioOverload();
Fleet scenarioCPULow();
Fleet scenarioFailHigh();
Fleet scenarioNodeDown();
// The base fleet as it is; their run loops bring the faults.
Fleet scenarioStale();
Fleet scenarioChaos();

}  // namespace emu

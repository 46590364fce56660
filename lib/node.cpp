#include "lib/node.h"

#include <ctime>

namespace emu {

double valueSpec::get(RandomSource& random) const {
  if (!isRand) return fixed;
  // Built with -ffp-contract=off: the product and the sum round separately.
  double span = max - min;
  double scaled = span * random.uniform();
  return scaled + min;
}

valueSpec fixedValue(double v) { return {v, 0, 0, false}; }

valueSpec randomBetween(double lo, double hi) { return {0, lo, hi, true}; }

const char* statusFromValue(double v) { return v < 0.5 ? "down" : "ok"; }

std::int64_t wallClockSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

nodeMetric generate(const nodeSpec& ns, RandomSource& random, std::int64_t (*now)()) {
  nodeMetric m;
  m.TS = now();
  double status = ns.status.get(random);
  double calls = ns.calls.get(random);
  double idle = ns.idleCPU.get(random);
  double load = ns.loadAvg.get(random);
  double fail = ns.failRate.get(random);

  m.NodeID = ns.nodeID;
  m.Status = statusFromValue(status);
  m.ActiveCalls = static_cast<std::int64_t>(calls);
  m.MaxCalls = static_cast<std::int64_t>(ns.maxCalls);
  m.IdleCPU = idle;
  m.LoadAvg = load;
  m.CallFailureRate = fail;
  return m;
}

Fleet scenarioNormal() {
  return {
      {"pbx-01", fixedValue(1), randomBetween(10, 100), 250, randomBetween(40, 95),
       randomBetween(0.1, 1.0), randomBetween(0, 2)},
      {"pbx-02", fixedValue(1), randomBetween(50, 200), 250, randomBetween(15, 45),
       randomBetween(0.5, 2.0), randomBetween(1, 8)},
      {"pbx-03", fixedValue(1), randomBetween(5, 60), 250, randomBetween(60, 90),
       randomBetween(0.05, 0.5), randomBetween(0, 1)},
  };
}

Fleet scenarioOverload() {
  Fleet fleet = scenarioNormal();
  nodeSpec& last = fleet.back();
  last.calls = fixedValue(250);
  last.idleCPU = fixedValue(10);
  last.loadAvg = fixedValue(5);
  return fleet;
}

Fleet scenarioCPULow() {
  Fleet fleet = scenarioNormal();
  fleet.back().idleCPU = fixedValue(3);
  return fleet;
}

Fleet scenarioFailHigh() {
  Fleet fleet = scenarioNormal();
  fleet.back().failRate = fixedValue(20);
  return fleet;
}

Fleet scenarioNodeDown() {
  Fleet fleet = scenarioNormal();
  fleet.back().status = fixedValue(0);
  return fleet;
}

Fleet scenarioStale() { return scenarioNormal(); }

Fleet scenarioChaos() { return scenarioNormal(); }

}  // namespace emu

/*
 * Turns one record into the set of conditions its values show, and conditions into their fixed
 * names.
 */
#include "cmd/watch/core/condition.h"

#include <string_view>

namespace emu {

std::string_view conditionName(Condition c) {
  switch (c) {
    case Condition::kDown: return "DOWN";
    case Condition::kOverload: return "OVERLOAD";
    case Condition::kCPULow: return "CPU-LOW";
    case Condition::kFailHigh: return "FAIL-HIGH";
    case Condition::kStale: return "STALE";
    case Condition::kMissing: return "MISSING";
    case Condition::kSlow: return "SLOW";
  }
  return "";
}

ConditionSet valueConditions(const nodeMetric& m, const Thresholds& limits) {
  // The tests are independent, so one record can raise all four. With the default limits idle_cpu
  // of exactly 5 raises nothing, while a failure rate of exactly 10 raises FAIL-HIGH.
  ConditionSet set;
  if (std::string_view(m.Status) == "down") set.add(Condition::kDown);
  if (m.ActiveCalls >= m.MaxCalls) set.add(Condition::kOverload);
  if (m.IdleCPU < limits.cpuLow) set.add(Condition::kCPULow);
  if (m.CallFailureRate >= limits.failHigh) set.add(Condition::kFailHigh);
  return set;
}

}  // namespace emu

// The conditions a monitor raises for a node, under fixed upper-case names,
// and the four that a single record shows by its values. STALE and MISSING
// come from silence: STALE of a node heard before, MISSING of a node
// expected (-nodes, -expect) and never heard. SLOW from a node that reports
// far less often than it did when it was first learned.

#pragma once

#include <cstdint>
#include <string_view>

#include "lib/node.h"

namespace emu {

enum class Condition : std::uint8_t {
  kDown,
  kOverload,
  kCPULow,
  kFailHigh,
  kStale,
  kMissing,
  kSlow
};
constexpr std::size_t kConditionCount = 7;
constexpr Condition kAllConditions[kConditionCount] = {
    Condition::kDown,  Condition::kOverload, Condition::kCPULow, Condition::kFailHigh,
    Condition::kStale, Condition::kMissing,  Condition::kSlow};

// "DOWN", "OVERLOAD", "CPU-LOW", "FAIL-HIGH", "STALE", "MISSING", "SLOW".
std::string_view conditionName(Condition c);

class ConditionSet {
 public:
  constexpr ConditionSet() = default;
  constexpr bool has(Condition c) const { return (bits_ & bit(c)) != 0; }
  constexpr void add(Condition c) { bits_ |= bit(c); }
  constexpr void remove(Condition c) { bits_ &= static_cast<std::uint8_t>(~bit(c)); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const ConditionSet&) const = default;

 private:
  static constexpr std::uint8_t bit(Condition c) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(c));
  }
  std::uint8_t bits_ = 0;
};

// The limits of -cpu-low and -fail-high, in percent.
struct Thresholds {
  double cpuLow = 5;     // CPU-LOW while idle_cpu is below it
  double failHigh = 10;  // FAIL-HIGH while call_failure_rate is at or above it
};

// DOWN for status "down", OVERLOAD for active_calls >= max_calls, and
// CPU-LOW and FAIL-HIGH by the thresholds. STALE is never among them: it
// comes from the absence of records, not from one.
ConditionSet valueConditions(const nodeMetric& m, const Thresholds& limits);

}  // namespace emu

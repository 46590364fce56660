/*
 * Finds rows of the scenario table by name and applies a chaos tick's change to a fleet in place.
 */
#include "lib/scenario.h"

namespace emu {

const scenarioEntry* lookupScenario(std::string_view name) {
  for (const scenarioEntry& entry : kScenarios) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string scenarioNames() {
  std::string text;
  for (const scenarioEntry& entry : kScenarios) {
    if (!text.empty()) text += " | ";
    text.append(entry.name);
  }
  return text;
}

void chaosStep(Fleet& specs, const Fleet& original, RandomSource& random) {
  // The gate is drawn before the emptiness test, so an empty fleet still uses one draw and below()
  // is not called with 0.
  if (random.below(kChaosOneIn) != 0 || specs.empty()) return;
  std::size_t idx = static_cast<std::size_t>(random.below(specs.size()));
  nodeSpec& node = specs[idx];
  std::uint64_t change = random.below(kChaosFaults.size() + 1);
  if (change < kChaosFaults.size()) {
    const chaosFault& fault = kChaosFaults[change];
    node.*fault.field = fixedValue(fault.value);
  } else {
    node = original[idx];
  }
}

}  // namespace emu

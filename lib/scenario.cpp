#include "lib/scenario.h"

namespace emu {

const scenarioSpec* findScenario(std::string_view name) {
  for (const scenarioSpec& spec : kScenarios) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace emu

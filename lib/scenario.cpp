#include "lib/scenario.h"

namespace emu {

const scenarioRow* findScenario(std::string_view name) {
  for (const scenarioRow& row : kScenarios) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace emu

// The named scenarios: for each, the fleet it starts from and the kind of run
// that drives it, with the figures of the stale and the chaos run and the
// chaos run's step. The emulator runs them; a consumer can derive from the
// same table what the records of each scenario must show.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/duration.h"
#include "lib/node.h"
#include "lib/random.h"

namespace emu {

enum class RunKind {
  kSteady,  // every pass publishes the fleet as built
  kStale,   // one node falls silent after a while (kStaleNode, kStaleAfter)
  kChaos,   // ticks add faults to random nodes and heal them (kChaos...)
};

struct scenarioEntry {
  std::string_view name;
  Fleet (*build)();
  RunKind run;
};

// In the order the usage text lists them.
inline constexpr std::array<scenarioEntry, 7> kScenarios{{
    {"normal", scenarioNormal, RunKind::kSteady},
    {"overload", scenarioOverload, RunKind::kSteady},
    {"cpu-low", scenarioCPULow, RunKind::kSteady},
    {"fail-high", scenarioFailHigh, RunKind::kSteady},
    {"node-down", scenarioNodeDown, RunKind::kSteady},
    {"stale", scenarioStale, RunKind::kStale},
    {"chaos", scenarioChaos, RunKind::kChaos},
}};

// The row whose name equals `name` byte for byte, or null.
const scenarioEntry* lookupScenario(std::string_view name);

// The names in table order, joined by " | ": what a usage text lists.
std::string scenarioNames();

// The stale run publishes the whole fleet until strictly more than
// kStaleAfter has passed since its first pass; from then on it leaves out
// the node at kStaleNode in the fleet.
constexpr std::size_t kStaleNode = 0;
constexpr Duration kStaleAfter = 10 * kSecond;

// On each tick of the chaos run, with chance 1 in kChaosOneIn, one node
// drawn at random gets one change drawn at random: one of kChaosFaults,
// which fixes one value and stays until a heal, or the heal, which puts the
// node back as the fleet was built.
constexpr std::uint64_t kChaosOneIn = 4;

struct chaosFault {
  valueSpec nodeSpec::*field;
  double value;
};

// In the order of the draw; the heal is drawn after the last.
inline constexpr std::array<chaosFault, 4> kChaosFaults{{
    {&nodeSpec::status, 0},  // "down"
    {&nodeSpec::calls, 250},
    {&nodeSpec::idleCPU, 2},
    {&nodeSpec::failRate, 25},
}};

// One chaos tick's change: one draw below kChaosOneIn, and only when it is 0
// a node and then a change below kChaosFaults.size() + 1: a fault of
// kChaosFaults, or for the last the heal from `original`.
void chaosStep(Fleet& specs, const Fleet& original, RandomSource& random);

}  // namespace emu

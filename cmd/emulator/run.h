// The run loops of the scenarios: the steady run, the stale run and the
// chaos run, all on one frame (start line, timer, stop signals, first pass,
// a pass per tick, stop line), and the emulator's scenario table that joins
// each scenario to its loop.

#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "lib/duration.h"
#include "lib/natsconn.h"
#include "lib/node.h"
#include "lib/random.h"

namespace emu {

// Every run loop owns its fleet for the run and returns after a stop signal.
using runLoop = void (*)(NatsConnection& nc, Fleet specs, Duration interval);

struct scenarioEntry {
  std::string_view name;
  Fleet (*build)();
  runLoop run;
};

// The row of the scenario named `name` byte for byte (see findScenario), with
// the loop of its kind of run; null for any other name.
const scenarioEntry* lookupScenario(std::string_view name);

// Logs the start line, starts the timer, takes over SIGINT and SIGTERM, runs
// `firstPass` at once and `tickPass` on every tick until a stop signal, each
// pass's records handed to `nc` when it ends, then logs the stop line and
// stops the timer.
void runFrame(NatsConnection& nc, std::string_view startLine, Duration interval,
              const std::function<void()>& firstPass, const std::function<void()>& tickPass);

void runSteady(NatsConnection& nc, Fleet specs, Duration interval);
void runStale(NatsConnection& nc, Fleet specs, Duration interval);
void runChaos(NatsConnection& nc, Fleet specs, Duration interval);

// The nodes a stale-run tick publishes, in fleet order: all but those whose
// nodeID equals staleNodeID once `elapsed` exceeds kStaleAfter (see
// lib/scenario.h for the figures of the stale and the chaos run).
std::vector<const nodeSpec*> staleTickNodes(const Fleet& specs, std::string_view staleNodeID,
                                            Duration elapsed);

// One chaos tick's change: one draw below kChaosOneIn, and only when it is 0
// a node and then a change below kChaosFaults.size() + 1: a fault of
// kChaosFaults, or for the last the heal from `original`.
void chaosStep(Fleet& specs, const Fleet& original, RandomSource& random);

}  // namespace emu

// The scenario table and the run loops: the steady run, the stale run and the
// chaos run, all on one frame (start line, timer, stop signals, first pass,
// a pass per tick, stop line).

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

// The row whose name equals `name` byte for byte, or null.
const scenarioEntry* lookupScenario(std::string_view name);

// Logs the start line, starts the timer, takes over SIGINT and SIGTERM, runs
// `firstPass` at once and `tickPass` on every tick until a stop signal, then
// logs the stop line and stops the timer.
void runFrame(std::string_view startLine, Duration interval,
              const std::function<void()>& firstPass, const std::function<void()>& tickPass);

void runNormal(NatsConnection& nc, Fleet specs, Duration interval);
void runStale(NatsConnection& nc, Fleet specs, Duration interval);
void runChaos(NatsConnection& nc, Fleet specs, Duration interval);

// The stale node falls silent once strictly more than this has passed.
constexpr Duration kStaleAfter = 10 * kSecond;

// The nodes a stale-run tick publishes, in fleet order: all but those whose
// nodeID equals staleNodeID once `elapsed` exceeds kStaleAfter.
std::vector<const nodeSpec*> staleTickNodes(const Fleet& specs, std::string_view staleNodeID,
                                            Duration elapsed);

// One chaos tick's change: one draw from 0 to 3, and only when it is 0 a node
// and then a kind (0 status down, 1 calls 250, 2 idle CPU 2, 3 failure rate
// 25, 4 heal from `original`).
void chaosStep(Fleet& specs, const Fleet& original, RandomSource& random);

}  // namespace emu

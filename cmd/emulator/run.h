// The run loops of the scenarios: the steady run, the stale run and the
// chaos run, all on one frame (start line, timer, stop signals, first pass,
// a pass per tick, stop line), and the choice of the loop by the kind of run
// the scenario table gives (lib/scenario.h).

#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "cmd/emulator/natsconn.h"
#include "lib/duration.h"
#include "lib/node.h"
#include "lib/scenario.h"

namespace emu {

// Runs the loop of `kind` on the fleet until a stop signal. Every run loop
// owns its fleet for the run.
void runScenario(RunKind kind, NatsConnection& nc, Fleet specs, Duration interval);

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
// nodeID equals staleNodeID once `elapsed` exceeds kStaleAfter.
std::vector<const nodeSpec*> staleTickNodes(const Fleet& specs, std::string_view staleNodeID,
                                            Duration elapsed);

}  // namespace emu

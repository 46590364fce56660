/*
 * Drives a scenario from its start line to its stop line. runScenario picks a loop, the loop wraps
 * its work in two closures, and runFrame calls them, the first at once and the second per tick,
 * until the wait reports something other than a tick. The closures hold the fleet by reference; it
 * lives in the loop's own parameter, which outlasts them because runFrame returns only after the
 * last pass.
 */
#include "cmd/emulator/run.h"

#include <mutex>
#include <string>

#include "cmd/emulator/publish.h"
#include "lib/logger.h"
#include "lib/stopsignals.h"
#include "lib/tickwait.h"

namespace emu {

namespace {

// A pass's records go to the client's thread together when it ends. Its
// log lines go out when the loop is about to sleep: one hand-over per pass
// rather than one per record, and while passes follow each other at once,
// one write for the lines of many passes.
void runPass(NatsConnection& nc, const std::function<void()>& pass) {
  pass();
  nc.endPass();
}

void runPasses(NatsConnection& nc, Ticker& ticker, const std::function<void()>& firstPass,
               const std::function<void()>& tickPass) {
  // Lives only as long as the loop, so it is gone before runFrame logs the stop line.
  LogBatch lines;
  auto writeLines = [&lines] { lines.write(); };
  runPass(nc, firstPass);
  while (waitForTickOrStop(ticker, writeLines) == Wakeup::kTick) runPass(nc, tickPass);
}

}  // namespace

void runFrame(NatsConnection& nc, std::string_view startLine, Duration interval,
              const std::function<void()>& firstPass, const std::function<void()>& tickPass) {
  logLine(startLine);
  Ticker ticker(interval);
  // Comes before the first pass, so that a Ctrl+C during that pass is already taken over and does
  // not end the process by the signal's default action.
  registerStopSignals();
  runPasses(nc, ticker, firstPass, tickPass);
  logLine("[emulator] остановлен");
  ticker.stop();
}

void runSteady(NatsConnection& nc, Fleet specs, Duration interval) {
  auto pass = [&] { publishAll(nc, specs); };
  runFrame(nc, "[emulator] запущен, Ctrl+C для остановки", interval, pass, pass);
}

// The pointers lead into `specs`, so the caller must keep the fleet alive and unchanged in size
// while it uses them.
std::vector<const nodeSpec*> staleTickNodes(const Fleet& specs, std::string_view staleNodeID,
                                            Duration elapsed) {
  std::vector<const nodeSpec*> nodes;
  // Strictly greater: a tick at exactly kStaleAfter still publishes the node.
  bool silent = elapsed > kStaleAfter;
  for (const nodeSpec& node : specs) {
    if (silent && node.nodeID == staleNodeID) continue;
    nodes.push_back(&node);
  }
  return nodes;
}

void runStale(NatsConnection& nc, Fleet specs, Duration interval) {
  std::string staleNodeID = kStaleNode < specs.size() ? specs[kStaleNode].nodeID : std::string();
  Duration start = 0;
  auto firstPass = [&] {
    // Read before publishing and not when runStale is entered, so the silence is timed from the
    // first pass.
    start = monotonicNow();
    publishAll(nc, specs);
  };
  auto tickPass = [&] {
    Duration elapsed = monotonicNow() - start;
    for (const nodeSpec* node : staleTickNodes(specs, staleNodeID, elapsed)) {
      publish(nc, generate(*node));
    }
  };
  runFrame(nc,
           "[emulator] сценарий stale: нода " + staleNodeID + " замолкнет через " +
               std::to_string(kStaleAfter / kSecond) + " сек",
           interval, firstPass, tickPass);
}

void runChaos(NatsConnection& nc, Fleet specs, Duration interval) {
  Fleet original;
  std::mutex mu;
  auto firstPass = [&] {
    // Copied before the first chaosStep changes `specs`; the steps need the untouched fleet beside
    // the current one.
    original = specs;
    publishAll(nc, specs);
  };
  auto tickPass = [&] {
    std::lock_guard<std::mutex> lock(mu);
    // Changes `specs` in place, so faults carry over from tick to tick, and comes before
    // publishing, so this pass already shows the step.
    chaosStep(specs, original, processRandom());
    publishAll(nc, specs);
  };
  runFrame(nc, "[emulator] сценарий chaos: случайные lethal-состояния", interval, firstPass,
           tickPass);
}

void runScenario(RunKind kind, NatsConnection& nc, Fleet specs, Duration interval) {
  switch (kind) {
    case RunKind::kSteady: return runSteady(nc, std::move(specs), interval);
    case RunKind::kStale: return runStale(nc, std::move(specs), interval);
    case RunKind::kChaos: return runChaos(nc, std::move(specs), interval);
  }
}

}  // namespace emu

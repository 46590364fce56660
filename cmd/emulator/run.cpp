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

// Below this period the loop does not sleep between passes. Waking from a
// timer costs more than such a period: arming the kernel timer and running
// again after it fired took the loop some hundreds of microseconds on a
// shared VM, so that at -interval 1us, where passes end a little before the
// next tick now and then, those sleeps took most of its time, and each made
// its tick later than a wait on the clock would. It waits on the clock
// instead, until the tick or a stop is waiting. The loop then never sleeps,
// and its lines go out as the log batch fills.
constexpr Duration kNoSleepBelow = 20 * kMicrosecond;

void waitOnTheClock(const Ticker& ticker) {
  while (!ticker.tickWaiting() && !stopWaiting()) {
  }
}

void runPasses(NatsConnection& nc, Ticker& ticker, Duration interval,
               const std::function<void()>& firstPass, const std::function<void()>& tickPass) {
  LogBatch lines;
  auto writeLines = [&lines] { lines.write(); };
  const bool sleeps = interval >= kNoSleepBelow;
  runPass(nc, firstPass);
  for (;;) {
    if (!sleeps) waitOnTheClock(ticker);
    if (waitForTickOrStop(ticker, writeLines) != Wakeup::kTick) return;
    runPass(nc, tickPass);
  }
}

}  // namespace

void runFrame(NatsConnection& nc, std::string_view startLine, Duration interval,
              const std::function<void()>& firstPass, const std::function<void()>& tickPass) {
  logLine(startLine);
  Ticker ticker(interval);
  registerStopSignals();
  runPasses(nc, ticker, interval, firstPass, tickPass);
  logLine("[emulator] остановлен");
  ticker.stop();
}

void runSteady(NatsConnection& nc, Fleet specs, Duration interval) {
  auto pass = [&] { publishAll(nc, specs); };
  runFrame(nc, "[emulator] запущен, Ctrl+C для остановки", interval, pass, pass);
}

std::vector<const nodeSpec*> staleTickNodes(const Fleet& specs, std::string_view staleNodeID,
                                            Duration elapsed) {
  std::vector<const nodeSpec*> nodes;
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
    start = monotonicNow();
    publishAll(nc, specs);
  };
  auto tickPass = [&] {
    Duration elapsed = monotonicNow() - start;
    for (const nodeSpec* node : staleTickNodes(specs, staleNodeID, elapsed)) {
      publish(nc, generate(*node));
    }
  };
  runFrame(nc, "[emulator] сценарий stale: нода " + staleNodeID + " замолкнет через " +
               std::to_string(kStaleAfter / kSecond) + " сек",
           interval, firstPass, tickPass);
}

void runChaos(NatsConnection& nc, Fleet specs, Duration interval) {
  Fleet original;
  std::mutex mu;
  auto firstPass = [&] {
    original = specs;
    publishAll(nc, specs);
  };
  auto tickPass = [&] {
    std::lock_guard<std::mutex> lock(mu);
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

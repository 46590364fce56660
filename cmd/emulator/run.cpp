#include "cmd/emulator/run.h"

#include <array>
#include <mutex>
#include <string>

#include "cmd/emulator/publish.h"
#include "lib/logger.h"
#include "lib/stopsignals.h"
#include "lib/tickwait.h"

namespace emu {

namespace {

constexpr std::array<scenarioEntry, 7> kScenarios{{
    {"normal", scenarioNormal, runNormal},
    {"overload", scenarioOverload, runNormal},
    {"cpu-low", scenarioCPULow, runNormal},
    {"fail-high", scenarioFailHigh, runNormal},
    {"node-down", scenarioNodeDown, runNormal},
    {"stale", scenarioStale, runStale},
    {"chaos", scenarioChaos, runChaos},
}};

}  // namespace

const scenarioEntry* lookupScenario(std::string_view name) {
  for (const scenarioEntry& entry : kScenarios) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

namespace {

// A pass's log lines go out together when it ends, before the loop waits
// for the next tick: one write per pass rather than one per record.
void runPass(const std::function<void()>& pass) {
  LogBatch lines;
  pass();
}

}  // namespace

void runFrame(std::string_view startLine, Duration interval,
              const std::function<void()>& firstPass, const std::function<void()>& tickPass) {
  logLine(startLine);
  Ticker ticker(interval);
  registerStopSignals();
  runPass(firstPass);
  while (waitForTickOrStop(ticker) == Wakeup::kTick) runPass(tickPass);
  logLine("[emulator] остановлен");
  ticker.stop();
}

void runNormal(NatsConnection& nc, Fleet specs, Duration interval) {
  auto pass = [&] { publishAll(nc, specs); };
  runFrame("[emulator] запущен, Ctrl+C для остановки", interval, pass, pass);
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
  std::string staleNodeID = specs.empty() ? std::string() : specs.front().nodeID;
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
  runFrame("[emulator] сценарий stale: нода " + staleNodeID + " замолкнет через 10 сек",
           interval, firstPass, tickPass);
}

void chaosStep(Fleet& specs, const Fleet& original, RandomSource& random) {
  if (random.below(4) != 0 || specs.empty()) return;
  std::size_t idx = static_cast<std::size_t>(random.below(specs.size()));
  nodeSpec& node = specs[idx];
  switch (random.below(5)) {
    case 0: node.status = fixedValue(0); break;
    case 1: node.calls = fixedValue(250); break;
    case 2: node.idleCPU = fixedValue(2); break;
    case 3: node.failRate = fixedValue(25); break;
    default: node = original[idx]; break;
  }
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
  runFrame("[emulator] сценарий chaos: случайные lethal-состояния", interval, firstPass,
           tickPass);
}

}  // namespace emu

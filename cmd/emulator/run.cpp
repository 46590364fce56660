#include "cmd/emulator/run.h"

#include <array>
#include <mutex>
#include <string>

#include "cmd/emulator/publish.h"
#include "lib/logger.h"
#include "lib/stopsignals.h"
#include "lib/scenario.h"
#include "lib/tickwait.h"

namespace emu {

namespace {

constexpr runLoop loopFor(RunKind kind) {
  switch (kind) {
    case RunKind::kSteady: return runSteady;
    case RunKind::kStale: return runStale;
    case RunKind::kChaos: return runChaos;
  }
  return nullptr;
}

// The shared table's rows, each with its loop, in the same order.
constexpr std::array<scenarioEntry, kScenarios.size()> kEntries = [] {
  std::array<scenarioEntry, kScenarios.size()> entries{};
  for (std::size_t i = 0; i < kScenarios.size(); ++i) {
    entries[i] = {kScenarios[i].name, kScenarios[i].build, loopFor(kScenarios[i].run)};
  }
  return entries;
}();

}  // namespace

const scenarioEntry* lookupScenario(std::string_view name) {
  const scenarioRow* scenario = findScenario(name);
  if (!scenario) return nullptr;
  return &kEntries[static_cast<std::size_t>(scenario - kScenarios.data())];
}

namespace {

// A pass's records go to the client's thread together when it ends, and
// then its log lines, before the loop waits for the next tick: one hand-over
// and one write per pass rather than one of each per record.
void runPass(NatsConnection& nc, const std::function<void()>& pass) {
  LogBatch lines;
  pass();
  nc.endPass();
}

}  // namespace

void runFrame(NatsConnection& nc, std::string_view startLine, Duration interval,
              const std::function<void()>& firstPass, const std::function<void()>& tickPass) {
  logLine(startLine);
  Ticker ticker(interval);
  registerStopSignals();
  runPass(nc, firstPass);
  while (waitForTickOrStop(ticker) == Wakeup::kTick) runPass(nc, tickPass);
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

void chaosStep(Fleet& specs, const Fleet& original, RandomSource& random) {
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

}  // namespace emu

// emulator-watch with -stream, against a real nats-server with JetStream:
// the stream it makes or refuses, and a fleet that outlives the watcher's
// restart because the server kept it.

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/emulator.h"
#include "tests/support/nats_server.h"
#include "tests/support/wait.h"
#include "tests/support/watcher.h"

namespace emu::testing {
namespace {

// The json view's STALE events of one kind ("raised", "cleared").
std::vector<std::string> staleEvents(const ChildProcess& watcher, const std::string& event) {
  std::vector<std::string> found;
  for (const std::string& line : jsonLinesOf(watcher, event)) {
    if (line.find("\"condition\":\"STALE\"") != std::string::npos) found.push_back(line);
  }
  return found;
}

bool staleRaisedForTheFleet(const ChildProcess& watcher) {
  std::vector<std::string> raised = staleEvents(watcher, "raised");
  for (const std::string& node : kNodes) {
    bool seen = false;
    for (const std::string& line : raised)
      seen |= line.find("\"node\":\"" + node + "\"") != std::string::npos;
    if (!seen) return false;
  }
  return true;
}

// Each STALE the json view raised, and its silence in seconds.
std::vector<double> staleSilences(const ChildProcess& watcher) {
  std::vector<double> silences;
  for (const std::string& line : staleEvents(watcher, "raised")) {
    std::size_t at = line.find("\"silence_s\":");
    if (at != std::string::npos) silences.push_back(std::stod(line.substr(at + 12)));
  }
  return silences;
}

TEST(WatchStream, ARestartKeepsASilentFleetStaleWithItsTrueSilence) {
  NatsServer server("", 0, JetStream::kOn);
  std::vector<std::string> args = {"-nats", server.url(), "-stream", "KORVO", "-view", "json"};
  auto first = startWatcher(args);
  ASSERT_TRUE(waitSubscribed(*first, 10s)) << first->stderrText();
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "200ms"});
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", 5, 10s)) << emulator->stderrText();
  emulator->signal(SIGINT);
  ASSERT_TRUE(emulator->wait(10s));
  ASSERT_TRUE(waitUntil([&] { return staleRaisedForTheFleet(*first); }, 10s))
      << first->stdoutText();
  auto silentSince = std::chrono::steady_clock::now();
  first->signal(SIGTERM);
  ASSERT_TRUE(first->wait(10s));

  // Long enough after the stop that a grace counted from the restart would
  // show: the node's limit is the 1 s floor.
  std::this_thread::sleep_for(1500ms);
  auto second = startWatcher(args);
  ASSERT_TRUE(waitSubscribed(*second, 10s)) << second->stderrText();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(second->stderrText().find("создан поток"), std::string::npos)
      << "the stream the first watcher made is used\n"
      << second->stderrText();
  // STALE comes at the first looks, not a limit after the restart.
  EXPECT_TRUE(waitUntil([&] { return staleRaisedForTheFleet(*second); }, 800ms))
      << second->stdoutText();
  second->signal(SIGTERM);
  ASSERT_TRUE(second->wait(10s));
  EXPECT_EQ(staleEvents(*second, "cleared"), std::vector<std::string>{}) << second->stdoutText();
  // Each node's silence is counted from its last record, stored by the
  // server before the restart.
  double away = std::chrono::duration<double>(started - silentSince).count();
  for (double silence : staleSilences(*second)) EXPECT_GT(silence, away) << second->stdoutText();
}

}  // namespace
}  // namespace emu::testing

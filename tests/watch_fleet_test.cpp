// emulator-watch's table over a fleet of more nodes than a screen holds,
// in a real terminal (tmux at 80×24), as a person reads it: ids in any
// script and hostile ones, a layout that holds still, the keys that move
// through the fleet, and a terminal whose locale is C.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "lib/utf8.h"
#include "tests/support/fleet.h"
#include "tests/support/nats_server.h"
#include "tests/support/tmux.h"

namespace emu::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The screen once `shows` holds of it, or the last seen after 15 s.
std::string waitForScreen(Tmux& tmux, const std::function<bool(const std::string&)>& shows) {
  std::string shown;
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    shown = tmux.screen();
    if (shows(shown)) return shown;
    std::this_thread::sleep_for(100ms);
  }
  return shown;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The watcher in tmux at 80×24 under `locale`, on `server`.
std::string watchCommand(const NatsServer& server, const std::string& locale = "LANG=C.UTF-8") {
  return "env " + locale + " TERM=screen " + std::string(WATCH_BINARY) + " -nats " + server.url();
}

// 60 sound nodes and three odd ones, each with a condition so that it is
// among the rows shown: an id of wide characters, one holding a
// right-to-left override, and one of 46 characters.
std::vector<nodeMetric> oddFleet() {
  std::vector<nodeMetric> nodes = soundFleet("pbx-", 60);
  nodeMetric wide = nodes[0];
  wide.NodeID = "节点节点节点-01";
  wide.IdleCPU = 2;
  nodeMetric hostile = nodes[0];
  hostile.NodeID = "pbx-\u202e10-xbp";
  hostile.ActiveCalls = hostile.MaxCalls;
  nodeMetric longer = nodes[0];
  longer.NodeID = "mgw-frankfurt-am-main-dc1-rack-17-slot-04-a-01";
  longer.IdleCPU = 2;
  nodes.insert(nodes.end(), {wide, hostile, longer});
  return nodes;
}

TEST(WatchFleetTable, WideAndHostileIdsKeepTheColumnsInPlaceAndTheStateFirst) {
  NatsServer server;
  Fleet fleet(server.url(), oddFleet(), 500ms);
  Tmux tmux;
  ASSERT_TRUE(tmux.start(watchCommand(server), 80, 24));
  std::string shown = waitForScreen(tmux, [](const std::string& s) {
    return contains(s, "63 ноды") && contains(s, "节点") && contains(s, "mgw-");
  });
  std::vector<std::string> lines = linesOf(shown);
  ASSERT_GE(lines.size(), 10u) << shown;
  // The connection's state before anything a narrow screen would cut.
  EXPECT_EQ(lines[0].find("подключено  emulator-watch  "), 0u) << shown;
  // No raw override: the id is quoted with the control escaped (and cut).
  EXPECT_FALSE(contains(shown, "\u202e")) << shown;
  EXPECT_TRUE(contains(shown, "\"pbx-\\u202")) << shown;
  // The values a CPU-LOW row is raised for stay on screen with a long id.
  EXPECT_TRUE(contains(lines[2], "idle%")) << shown;
  std::set<std::size_t> statusAt;
  for (const std::string& line : lines) {
    EXPECT_LE(displayWidth(line), 80u) << line;
    std::size_t ok = line.find("  ok  ");
    if (ok != std::string::npos) statusAt.insert(displayWidth(line.substr(0, ok)));
  }
  EXPECT_EQ(statusAt.size(), 1u) << "the status column moved from row to row:\n" << shown;
  tmux.keys({"q"});
}

}  // namespace
}  // namespace emu::testing

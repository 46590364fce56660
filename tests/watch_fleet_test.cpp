// emulator-watch's table over a fleet of more nodes than a screen holds,
// in a real terminal (tmux at 80×24), as a person reads it: ids in any
// script and hostile ones, a layout that holds still, the keys that move
// through the fleet, and a terminal whose locale is C.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
  EXPECT_EQ(lines[0].find("подключено  "), 0u) << shown;
  EXPECT_NE(lines[0].find("  emulator-watch  korvo.metrics.>  "), std::string::npos) << shown;
  // No raw override: the id is quoted with the control escaped, and cut
  // around the escape, never in its middle.
  EXPECT_FALSE(contains(shown, "\u202e")) << shown;
  EXPECT_TRUE(contains(shown, "\"pbx-…")) << shown;
  EXPECT_FALSE(contains(shown, "\\u202…")) << shown;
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

// 70 sound nodes, one of them at capacity.
std::vector<nodeMetric> busyFleet() {
  std::vector<nodeMetric> nodes = soundFleet("pbx-", 70);
  nodes[64].ActiveCalls = nodes[64].MaxCalls;  // pbx-065
  return nodes;
}

// The ids at the start of the node rows, from the fourth line to the
// legend (or the line counting the rest).
std::vector<std::string> rowIds(const std::string& screen) {
  std::vector<std::string> ids;
  std::vector<std::string> lines = linesOf(screen);
  for (std::size_t i = 3; i < lines.size(); ++i) {
    if (!lines[i].starts_with("pbx-")) continue;
    ids.push_back(lines[i].substr(0, lines[i].find(' ')));
  }
  return ids;
}

// Presses `keys`, then waits for the screen that `shows` describes.
std::string afterKeys(Tmux& tmux, std::vector<std::string> keys,
                      const std::function<bool(const std::string&)>& shows, bool literal = false) {
  EXPECT_TRUE(tmux.keys(std::move(keys), literal));
  return waitForScreen(tmux, shows);
}

std::function<bool(const std::string&)> firstRowIs(const std::string& id) {
  return [id](const std::string& s) {
    std::vector<std::string> ids = rowIds(s);
    return !ids.empty() && ids.front() == id;
  };
}

TEST(WatchFleetTable, KeysScrollFilterSortAndShowTheirLegendAndHelp) {
  NatsServer server;
  Fleet fleet(server.url(), busyFleet(), 500ms);
  Tmux tmux;
  ASSERT_TRUE(tmux.start(watchCommand(server), 80, 24));
  std::string shown =
      waitForScreen(tmux, [](const std::string& s) { return contains(s, "70 нод"); });
  std::vector<std::string> lines = linesOf(shown);
  ASSERT_EQ(lines.size(), 24u) << shown;
  // The legend on the bottom line, the rest counted above it.
  EXPECT_TRUE(lines[23].starts_with(
      "↑↓ строка PgUp PgDn страница Home End края / фильтр s порядок ? помощь q выход"))
      << shown;
  EXPECT_TRUE(lines[22].starts_with("… и ещё 51 нода, из них с условиями или нарушениями: 0"))
      << shown;
  std::vector<std::string> top = rowIds(shown);
  ASSERT_EQ(top.size(), 19u) << shown;
  EXPECT_EQ(top[0], "pbx-065") << shown;  // the worst first
  EXPECT_EQ(top[1], "pbx-001") << shown;
  // The clock after the state ticks, so a screen that froze shows it.
  std::string clock = lines[0].substr(std::string("подключено  ").size(), 8);
  EXPECT_EQ(clock.size(), 8u) << shown;
  EXPECT_EQ(clock[2], ':') << shown;
  std::string later = waitForScreen(tmux, [&](const std::string& s) {
    return linesOf(s).size() > 0 && linesOf(s)[0].find(clock) == std::string::npos;
  });
  EXPECT_EQ(linesOf(later)[0].find(clock), std::string::npos) << "the clock stood still: " << later;

  shown = afterKeys(tmux, {"Down"}, firstRowIs("pbx-001"));
  EXPECT_EQ(rowIds(shown).front(), "pbx-001") << shown;
  EXPECT_TRUE(contains(shown, "… выше 1 нода, ниже 50 нод; из них с условиями или нарушениями: 1"))
      << shown;
  shown = afterKeys(tmux, {"NPage"}, firstRowIs("pbx-020"));
  EXPECT_EQ(rowIds(shown).front(), "pbx-020") << shown;
  shown = afterKeys(tmux, {"End"}, [](const std::string& s) {
    std::vector<std::string> ids = rowIds(s);
    return !ids.empty() && ids.back() == "pbx-070";
  });
  EXPECT_EQ(rowIds(shown).size(), 19u) << "the last page is full: " << shown;
  EXPECT_EQ(rowIds(shown).back(), "pbx-070") << shown;
  shown = afterKeys(tmux, {"PPage"}, [](const std::string& s) {
    return !rowIds(s).empty() && rowIds(s).back() == "pbx-050";
  });
  EXPECT_EQ(rowIds(shown).front(), "pbx-032") << shown;
  shown = afterKeys(tmux, {"Home"}, firstRowIs("pbx-065"));
  EXPECT_EQ(rowIds(shown).front(), "pbx-065") << shown;

  // The filter: typed after /, shown in the header with its count, taken
  // with Enter, cleared with Esc.
  EXPECT_TRUE(tmux.keys({"/"}));
  shown = afterKeys(
      tmux, {"pbx-06"}, [](const std::string& s) { return contains(s, ": 10 из 70"); }, true);
  EXPECT_TRUE(contains(linesOf(shown)[0], "фильтр \"pbx-06\"▏: 10 из 70")) << shown;
  EXPECT_TRUE(contains(linesOf(shown)[23], "Enter принять")) << shown;
  shown = afterKeys(tmux, {"Enter"}, [](const std::string& s) {
    return contains(s, "фильтр \"pbx-06\": 10 из 70");
  });
  std::vector<std::string> ids = rowIds(shown);
  EXPECT_EQ(ids, (std::vector<std::string>{"pbx-065", "pbx-060", "pbx-061", "pbx-062", "pbx-063",
                                           "pbx-064", "pbx-066", "pbx-067", "pbx-068", "pbx-069"}))
      << shown;
  // q while the filter is taken quits no more than s sorts: keys are keys again.
  shown = afterKeys(tmux, {"s"}, [](const std::string& s) { return contains(s, "порядок: id"); });
  EXPECT_EQ(rowIds(shown).front(), "pbx-060") << shown;
  shown =
      afterKeys(tmux, {"Escape"}, [](const std::string& s) { return !contains(s, "фильтр \""); });
  EXPECT_FALSE(contains(linesOf(shown)[0], "фильтр")) << shown;
  EXPECT_EQ(rowIds(shown).front(), "pbx-001") << shown;
  EXPECT_EQ(rowIds(shown).size(), 19u) << shown;

  // The order cycles back to the worst first.
  for (const char* order : {"зап/с", "возраст"}) {
    shown = afterKeys(tmux, {"s"}, [order](const std::string& s) {
      return contains(s, std::string("порядок: ") + order);
    });
    EXPECT_TRUE(contains(shown, std::string("порядок: ") + order)) << shown;
  }
  shown = afterKeys(tmux, {"s"}, firstRowIs("pbx-065"));
  EXPECT_FALSE(contains(shown, "порядок:")) << shown;
  // htop's keys for the same: < steps the order back, F4 and \ filter.
  shown =
      afterKeys(tmux, {"<"}, [](const std::string& s) { return contains(s, "порядок: возраст"); });
  EXPECT_TRUE(contains(shown, "порядок: возраст")) << shown;
  shown = afterKeys(tmux, {">"}, firstRowIs("pbx-065"));
  EXPECT_FALSE(contains(shown, "порядок:")) << shown;
  for (const char* filter : {"F4", "\\"}) {
    EXPECT_TRUE(tmux.keys({filter}));
    shown = afterKeys(
        tmux, {"pbx-07"}, [](const std::string& s) { return contains(s, ": 1 из 70"); }, true);
    EXPECT_TRUE(contains(linesOf(shown)[0], "фильтр \"pbx-07\"▏: 1 из 70")) << filter << shown;
    shown =
        afterKeys(tmux, {"Escape"}, [](const std::string& s) { return !contains(s, "фильтр \""); });
    EXPECT_EQ(rowIds(shown).size(), 19u) << filter << shown;
  }

  // Help by ?, h and F1; any key but q back to the table.
  for (const char* key : {"?", "h", "F1"}) {
    shown =
        afterKeys(tmux, {key}, [](const std::string& s) { return contains(s, "клавиши таблицы"); });
    EXPECT_TRUE(contains(shown, "PgUp PgDn   на страницу")) << key << ": " << shown;
    EXPECT_TRUE(contains(shown, "Ctrl+Z")) << key << ": " << shown;
    shown = afterKeys(tmux, {"Space"}, firstRowIs("pbx-065"));
    EXPECT_FALSE(contains(shown, "клавиши таблицы")) << key << ": " << shown;
  }
  tmux.keys({"q"});
}

// q and Ctrl+C end the watch with its summary; Ctrl+Z stops it and fg
// brings the table back; a resized terminal gets a table of its new size
// with the legend on its new bottom line.
TEST(WatchFleetTable, QuitsOnQAndCtrlCSuspendsOnCtrlZAndFollowsAResize) {
  NatsServer server;
  Fleet fleet(server.url(), busyFleet(), 500ms);
  auto tableShown = [](const std::string& s) { return contains(s, "70 нод"); };
  for (const char* key : {"q", "C-c", "F10"}) {
    Tmux tmux;
    // The shell outlives a Ctrl+C with a handler of its own (an ignored
    // SIGINT would be the watcher's too).
    ASSERT_TRUE(tmux.start(
        "sh -c 'trap : INT; " + watchCommand(server) + "; echo status=$?; sleep 30'", 80, 24));
    waitForScreen(tmux, tableShown);
    std::string shown =
        afterKeys(tmux, {key}, [](const std::string& s) { return contains(s, "status="); });
    EXPECT_TRUE(contains(shown, "status=0")) << key << ": " << shown;
    EXPECT_TRUE(contains(shown, "статус 0\nstatus=0")) << key << ": " << shown;
  }

  Tmux tmux;
  ASSERT_TRUE(tmux.start("env PS1='$ ' bash --norc --noprofile -i", 80, 24));
  ASSERT_TRUE(tmux.keys({watchCommand(server)}, true));
  ASSERT_TRUE(tmux.keys({"Enter"}));
  std::string shown = waitForScreen(tmux, tableShown);
  ASSERT_TRUE(tableShown(shown)) << shown;
  shown = afterKeys(tmux, {"C-z"}, [](const std::string& s) { return contains(s, "Stopped"); });
  EXPECT_TRUE(contains(shown, "Stopped")) << shown;
  EXPECT_FALSE(tableShown(shown)) << shown;
  ASSERT_TRUE(tmux.keys({"fg"}, true));
  shown = afterKeys(tmux, {"Enter"}, tableShown);
  ASSERT_TRUE(tableShown(shown)) << shown;
  // Drawn anew, not left on the screen by a watcher that died: the clock goes on.
  std::string firstLine = linesOf(shown)[0];
  shown = waitForScreen(tmux, [&](const std::string& s) {
    return !linesOf(s).empty() && linesOf(s)[0] != firstLine;
  });
  EXPECT_NE(linesOf(shown)[0], firstLine) << "the table stood still after fg";

  ASSERT_TRUE(tmux.run({"resize-window", "-t", "watch", "-x", "60", "-y", "16"}));
  shown = waitForScreen(tmux, [](const std::string& s) {
    std::vector<std::string> lines = linesOf(s);
    return lines.size() == 16 && lines[0].starts_with("подключено") &&
           lines[15].starts_with("↑↓ строка");
  });
  std::vector<std::string> lines = linesOf(shown);
  ASSERT_EQ(lines.size(), 16u) << shown;
  EXPECT_TRUE(lines[15].starts_with("↑↓ строка")) << shown;
  EXPECT_TRUE(lines[14].starts_with("… и ещё 59 нод")) << shown;
  for (const std::string& line : lines) EXPECT_LE(displayWidth(line), 60u) << line;
  tmux.keys({"q"});
}

// Under the C locale the table is as readable as under a UTF-8 one, and
// one line on standard error says what was done about it.
TEST(WatchFleetTable, UnderTheCLocaleDrawsReadableTextWithOneNote) {
  NatsServer server;
  Fleet fleet(server.url(), busyFleet(), 500ms);
  std::string err = std::filesystem::temp_directory_path() /
                    ("emulator-watch-locale-" + std::to_string(getpid()));
  Tmux tmux;
  ASSERT_TRUE(tmux.start(
      "sh -c '" + watchCommand(server, "LANG=C LC_ALL=C") + " 2>" + err + "; sleep 30'", 80, 24));
  std::string shown =
      waitForScreen(tmux, [](const std::string& s) { return contains(s, "70 нод"); });
  std::vector<std::string> lines = linesOf(shown);
  ASSERT_EQ(lines.size(), 24u) << shown;
  EXPECT_EQ(lines[0].find("подключено  "), 0u) << shown;
  EXPECT_TRUE(lines[2].starts_with("нода     условия      статус  вызовы")) << shown;
  EXPECT_TRUE(lines[23].starts_with("↑↓ строка")) << shown;
  EXPECT_FALSE(contains(shown, "~")) << shown;
  tmux.keys({"q"});
  waitForScreen(tmux, [](const std::string& s) { return contains(s, "статус 0"); });
  std::ifstream in(err);
  std::vector<std::string> notes;
  for (std::string line; std::getline(in, line);) {
    if (contains(line, "UTF-8")) notes.push_back(line);
  }
  std::filesystem::remove(err);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(
      notes[0].ends_with("[emulator-watch] локаль C не UTF-8: таблица выводится в UTF-8 (C.UTF-8)"))
      << notes[0];
}

}  // namespace
}  // namespace emu::testing

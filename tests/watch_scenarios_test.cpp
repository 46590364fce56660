// emulator-watch judging emulator runs against a real nats-server: each of
// the seven scenarios matches its own expectation, and runs of one scenario
// judged as another do not.

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/emulator.h"
#include "tests/support/loopback.h"
#include "tests/support/nats_server.h"
#include "tests/support/watcher.h"

namespace emu::testing {
namespace {

struct Judged {
  std::string published;
  std::string expected;
  std::string interval;
  std::string window;  // -for
  int status;
  std::string mismatch;  // a part of the first mismatch, for the rows that must not match
};

void PrintTo(const Judged& j, std::ostream* os) { *os << j.published << " as " << j.expected; }

class WatchScenarios : public ::testing::TestWithParam<Judged> {};

TEST_P(WatchScenarios, TheWindowIsJudgedByTheScenarioItMustShow) {
  const Judged& c = GetParam();
  NatsServer server;
  auto watcher = startWatcher(
      {"-nats", server.url(), "-view", "json", "-for", c.window, "-expect", c.expected});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  auto emulator =
      startEmulator({"-scenario", c.published, "-nats", server.url(), "-interval", c.interval});
  std::optional<ExitStatus> status = watcher->wait(60s);
  emulator->signal(SIGINT);
  emulator->wait(10s);
  ASSERT_TRUE(status && status->exited) << watcher->stderrText();

  std::string summary = summaryOf(*watcher);
  EXPECT_EQ(status->code, c.status) << summary;
  EXPECT_NE(summary.find("\"violations\":0,"), std::string::npos) << summary;
  if (c.status == 0) {
    EXPECT_NE(summary.find("\"expect\":{\"scenario\":\"" + c.expected + "\",\"matched\":true"),
              std::string::npos)
        << summary;
    return;
  }
  EXPECT_NE(summary.find("\"matched\":false,\"mismatches\":[{\"kind\":"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\"text\":\"" + c.mismatch), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"reasons\":[\"ожидание " + c.expected + ": " + c.mismatch),
            std::string::npos)
      << summary;
}

INSTANTIATE_TEST_SUITE_P(
    EachScenario, WatchScenarios,
    ::testing::Values(
        Judged{"normal", "normal", "100ms", "3s", 0, ""},
        Judged{"overload", "overload", "100ms", "3s", 0, ""},
        Judged{"cpu-low", "cpu-low", "100ms", "3s", 0, ""},
        Judged{"fail-high", "fail-high", "100ms", "3s", 0, ""},
        Judged{"node-down", "node-down", "100ms", "3s", 0, ""},
        // pbx-01 falls silent after 10 s and is STALE a second later.
        Judged{"stale", "stale", "200ms", "13s", 0, ""},
        Judged{"chaos", "chaos", "50ms", "4s", 0, ""},
        // Judged as another scenario, the same runs fail, with the reason.
        Judged{"normal", "overload", "100ms", "2s", 3, "pbx-03: active_calls "},
        Judged{"overload", "cpu-low", "100ms", "2s", 3, "pbx-03: active_calls 250, ожидалось 5–59"},
        Judged{"node-down", "normal", "100ms", "2s", 3, "pbx-03: status down, ожидалось ok"},
        // Long enough to show STALE (10 s, the 1 s floor of the limit and
        // the margin), a normal run is no stale run.
        Judged{"normal", "stale", "100ms", "13s", 3, "pbx-01: не стала STALE"},
        // At a 1 s period the limit is about 3 s: 12 s cannot show STALE,
        // and the verdict blames the window, not the run. The limit comes
        // from the periods seen, so on a loaded host it can read 3.001s.
        Judged{"stale", "stale", "1s", "12s", 3,
               "окно слишком короткое, чтобы показать STALE: pbx-01 должна молчать после 10s "
               "дольше порога 3"},
        // Eighty chaos ticks change some node with near certainty (1 - 0.8^80).
        Judged{"chaos", "normal", "50ms", "4s", 3, "pbx-0"},
        // A run without a change is no chaos: told apart from a window too
        // short to show one.
        Judged{"normal", "chaos", "20ms", "4s", 3, "за "},
        Judged{"node-down", "chaos", "100ms", "2s", 3,
               "окно слишком короткое, чтобы показать хаос"}),
    [](const ::testing::TestParamInfo<Judged>& info) {
      std::string name = info.param.published + "_as_" + info.param.expected;
      // The one pair judged twice: the second over a window too short.
      if (info.param.published == "stale" && info.param.status != 0) name += "_too_short";
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace emu::testing

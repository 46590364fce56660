// emulator-watch stopped and resumed, as Ctrl+Z, a frozen machine or a
// debugger would, on a fleet that never stops publishing: its own pause is
// no silence of the fleet. It raises no STALE, tells how long it was away,
// judges the records that waited for it, and its window counts the pause
// as time it did not see.

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/emulator.h"
#include "tests/support/nats_server.h"
#include "tests/support/process_status.h"
#include "tests/support/subscriber.h"
#include "tests/support/wait.h"
#include "tests/support/watcher.h"

namespace emu::testing {
namespace {

double secondsMember(const std::string& json, const std::string& key) {
  std::size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 3));
}

TEST(WatchPause, AStopOfTheWatcherItselfRaisesNoStaleAndIsTimeTheWindowDidNotSee) {
  NatsServer server;
  auto emulator =
      startEmulator({"-scenario", "normal", "-nats", server.url(), "-interval", "200ms"});
  {
    Subscriber fleet(server.url());
    ASSERT_TRUE(fleet.waitForCount(6, 15s));
  }
  auto watcher = startWatcher(
      {"-nats", server.url(), "-view", "json", "-for", "10s", "-stale", "1s", "-fail-on", "STALE"});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  // The first snapshot comes a second in: the fleet is known by then.
  ASSERT_TRUE(waitUntil([&] { return !jsonLinesOf(*watcher, "snapshot").empty(); }, 10s))
      << watcher->stdoutText();

  watcher->signal(SIGSTOP);
  ASSERT_TRUE(waitUntil([&] { return allThreadsStopped(watcher->pid()); }, 5s))
      << "the watcher did not stop";
  // Three stale limits: any node would be STALE by the watcher's own clock.
  std::this_thread::sleep_for(3s);
  watcher->signal(SIGCONT);

  std::optional<ExitStatus> status = watcher->wait(30s);
  emulator->signal(SIGINT);
  emulator->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_TRUE(jsonLinesOf(*watcher, "raised").empty()) << watcher->stdoutText();
  EXPECT_TRUE(jsonLinesOf(*watcher, "cleared").empty()) << watcher->stdoutText();

  std::vector<std::string> paused = jsonLinesOf(*watcher, "paused");
  ASSERT_EQ(paused.size(), 1u) << watcher->stdoutText();
  // From the last tick before the stop to the first after it: the 3 s
  // measured from the stop in effect, and at most a tick and the delays of
  // the stop and of the resume more.
  double pausedFor = secondsMember(paused[0], "paused_s");
  EXPECT_GE(pausedFor, 3) << paused[0];
  EXPECT_LT(pausedFor, 4.5) << paused[0];
  EXPECT_NE(watcher->stderrText().find("[emulator-watch] наблюдатель не работал "),
            std::string::npos)
      << watcher->stderrText();

  std::string summary = summaryOf(*watcher);
  EXPECT_EQ(status->code, 3) << summary;
  EXPECT_NE(summary.find("\"pauses\":1,"), std::string::npos) << summary;
  EXPECT_DOUBLE_EQ(secondsMember(summary, "paused_s"), pausedFor) << summary;
  EXPECT_NE(summary.find("\"reasons\":[\"наблюдатель не работал в окне: 1 раз, всего "),
            std::string::npos)
      << summary;
  EXPECT_EQ(summary.find("-fail-on STALE"), std::string::npos) << summary;
  // The records published while it was stopped waited for it and were
  // judged: three nodes, five records a second, over the 10 s window;
  // without the 3 s of them, at most 105.
  EXPECT_NE(summary.find("\"dropped\":0,"), std::string::npos) << summary;
  EXPECT_GT(secondsMember(summary, "records"), 0.85 * 3 * 5 * 10) << summary;
}

}  // namespace
}  // namespace emu::testing

// emulator-watch across an outage of its own server: the emulator goes on
// publishing through another member of the cluster while the watcher's
// member is killed and started again; the watcher shows its own state and
// raises no STALE for the time it could not see.

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/emulator.h"
#include "tests/support/loopback.h"
#include "tests/support/nats_server.h"
#include "tests/support/scripted_nats_server.h"
#include "tests/support/subscriber.h"
#include "tests/support/watcher.h"

namespace emu::testing {
namespace {

// The config of a cluster member listening for routes on `routePort` and
// calling the other member on `peerRoutePort`. Neither tells its clients
// of the other, so the watcher cannot move to the emulator's member.
std::string clusterConfig(int routePort, int peerRoutePort) {
  return "cluster { name: w, listen: 127.0.0.1:" + std::to_string(routePort) +
         ", routes: [nats-route://127.0.0.1:" + std::to_string(peerRoutePort) +
         "], no_advertise: true }";
}

double secondsMember(const std::string& json, const std::string& key) {
  std::size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 3));
}

TEST(WatchOutage, TheWatchersServerKilledAndRestartedRaisesNoStale) {
  int routeA = freeLoopbackPort();
  int routeB = freeLoopbackPort();
  NatsServer publishers(clusterConfig(routeA, routeB));
  NatsServer watchers(clusterConfig(routeB, routeA));
  auto emulator =
      startEmulator({"-scenario", "normal", "-nats", publishers.url(), "-interval", "200ms"});
  {
    // Records cross the route: the cluster has formed.
    Subscriber across(watchers.url());
    ASSERT_TRUE(across.waitForCount(6, 15s));
  }

  // Without the rule, a 2 s limit would see every node stale in the outage.
  auto watcher =
      startWatcher({"-nats", watchers.url(), "-view", "json", "-for", "12s", "-stale", "2s"});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  std::this_thread::sleep_for(2s);
  // The first connection is no restoration: only the banner tells of it.
  EXPECT_EQ(watcher->stderrText().find("соединение восстановлено"), std::string::npos)
      << watcher->stderrText();
  watchers.kill();
  ASSERT_TRUE(watcher->waitForLines("соединение потеряно", 1, 10s)) << watcher->stderrText();
  std::this_thread::sleep_for(4s);
  watchers.start();
  ASSERT_TRUE(watcher->waitForLines("соединение восстановлено", 1, 10s)) << watcher->stderrText();

  std::optional<ExitStatus> status = watcher->wait(30s);
  emulator->signal(SIGINT);
  emulator->wait(10s);
  ASSERT_TRUE(status && status->exited);
  std::string summary = summaryOf(*watcher);
  // The window did not see the time it was offline, so it cannot pass,
  // and says why; but the silence it could not see raised nothing.
  EXPECT_EQ(status->code, 3) << watcher->stdoutText();
  EXPECT_NE(summary.find("\"reasons\":[\"обрыв связи с NATS в окне: 1 раз, без связи "),
            std::string::npos)
      << summary;
  EXPECT_TRUE(jsonLinesOf(*watcher, "raised").empty()) << watcher->stdoutText();
  EXPECT_NE(summary.find("\"outages\":1,"), std::string::npos) << summary;
  // The json view tells of the loss and of the reconnection as events.
  EXPECT_EQ(jsonLinesOf(*watcher, "disconnected").size(), 1u) << watcher->stdoutText();
  std::vector<std::string> reconnected = jsonLinesOf(*watcher, "reconnected");
  ASSERT_EQ(reconnected.size(), 1u) << watcher->stdoutText();
  EXPECT_GT(secondsMember(reconnected[0], "offline_s"), 3.5) << reconnected[0];
  EXPECT_GT(secondsMember(summary, "offline_s"), 3.5) << summary;
  // Records came again after the reconnect: the three nodes, 5 records a
  // second each, were heard for nearly all the time the watcher was online
  // (how long the outage lasts depends on the reconnect wait and the load).
  EXPECT_NE(summary.find("\"node\":\"pbx-01\""), std::string::npos) << summary;
  double online = secondsMember(summary, "window_s") - secondsMember(summary, "offline_s");
  EXPECT_GT(secondsMember(summary, "records"), 0.9 * 3 * 5 * online) << summary;
}

// The emulator's own server goes away: it holds its records and sends them
// when the server is back, while the watcher, on the other member, stays
// connected. Those records come late, and are counted so, not as clock
// violations; the window passes.
TEST(WatchOutage, RecordsThePublisherHeldThroughItsOutageAreLateNotWrong) {
  int routeA = freeLoopbackPort();
  int routeB = freeLoopbackPort();
  NatsServer publishers(clusterConfig(routeA, routeB));
  NatsServer watchers(clusterConfig(routeB, routeA));
  auto emulator =
      startEmulator({"-scenario", "normal", "-nats", publishers.url(), "-interval", "500ms"});
  {
    Subscriber across(watchers.url());
    ASSERT_TRUE(across.waitForCount(6, 15s));
  }
  auto watcher = startWatcher({"-nats", watchers.url(), "-view", "json", "-for", "26s"});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  std::this_thread::sleep_for(3s);
  publishers.kill();
  // Long enough that the records held first are older than the 10 s the
  // contract allows when they arrive.
  std::this_thread::sleep_for(14s);
  publishers.start();

  std::optional<ExitStatus> status = watcher->wait(40s);
  emulator->signal(SIGINT);
  emulator->wait(10s);
  ASSERT_TRUE(status && status->exited);
  std::string summary = summaryOf(*watcher);
  EXPECT_EQ(status->code, 0) << summary;
  EXPECT_NE(summary.find("\"violations\":0,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"outages\":0,"), std::string::npos) << "the watcher stayed online";
  double late = secondsMember(summary, "late_records");
  // Three nodes, two records a second, held for 16 s or so, of which the
  // last 10 s were in time.
  EXPECT_GE(late, 3 * 2 * 3) << summary;
  EXPECT_NE(summary.find("\"node\":\"pbx-02\",\"records\":"), std::string::npos) << summary;
}

TEST(WatchOutage, AStopWhileTheClientIsStuckEndsTheWatcherAtOnce) {
  // After the first connection is lost, both servers greet and stay
  // silent: the client holds its connection's lock through two handshakes
  // back to back, about 5 s, and the close cannot finish in time.
  ScriptedNatsServer first({Behaviour::kAnswer, Behaviour::kSilentAfterInfo});
  ScriptedNatsServer second({Behaviour::kSilentAfterInfo});
  auto watcher =
      startWatcher({"-nats", first.url() + "," + second.url(), "-view", "json", "-for", "60s"});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  std::size_t before = first.connections() + second.connections();
  first.dropConnections();
  ASSERT_TRUE(watcher->waitForLines("соединение потеряно", 1, 10s)) << watcher->stderrText();
  auto attempted = [&] { return first.connections() + second.connections() > before; };
  for (int i = 0; i < 100 && !attempted(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(attempted()) << "no reconnection attempt";
  std::this_thread::sleep_for(300ms);

  auto stopped = std::chrono::steady_clock::now();
  watcher->signal(SIGTERM);
  std::optional<ExitStatus> status = watcher->wait(10s);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - stopped);
  ASSERT_TRUE(status && status->exited) << watcher->stderrText();
  // Stopped while offline: the window did not see its end.
  EXPECT_EQ(status->code, 3) << watcher->stdoutText() << watcher->stderrText();
  EXPECT_NE(summaryOf(*watcher).find("обрыв связи с NATS в окне: 1 раз"), std::string::npos)
      << "the summary was not written, or not with its reason";
  EXPECT_LT(took.count(), 4000) << "the watcher waited for its stuck client";
}

}  // namespace
}  // namespace emu::testing

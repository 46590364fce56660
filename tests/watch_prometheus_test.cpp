// emulator-watch as a Prometheus exporter, against the real thing: its page
// passes promtool, shows the fleet and the expected node that never came,
// its landing page shows in Debian's chromium and leads to its pages, and
// Debian's prometheus, scraping watchers beside emulators of each fault
// scenario with the shipped rules, fires the alert each must give and none
// for the normal run; an emulator stopped mid-overload ends its overload
// alert once the silent node's fires, and a watcher killed fires its own
// before that one ends. With the rules' holds in their shipped ratios, a
// silent fleet's alerts fire on through its watcher's restart on a stream,
// and a watcher killed while its nodes' alerts fire is told within the
// value alerts' hold, with no moment between without an alert; and two
// watchers of one fleet give Debian's Alertmanager one alert per fault.

#include <nats/nats.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/browser.h"
#include "tests/support/emulator.h"
#include "tests/support/http.h"
#include "tests/support/loopback.h"
#include "tests/support/nats_server.h"
#include "tests/support/prometheus.h"
#include "tests/support/wait.h"
#include "tests/support/watcher.h"

namespace emu::testing {
namespace {

std::string listenArg(int port) { return "127.0.0.1:" + std::to_string(port); }

// promtool's verdict on a page: its exit status and what it said.
std::pair<int, std::string> promtoolCheck(const std::string& page) {
  char path[] = "/tmp/emulator-metrics-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << page;
  ChildProcess check({"/bin/sh", "-c", std::string(PROMTOOL_BINARY) + " check metrics < " + path});
  std::optional<ExitStatus> status = check.wait(30s);
  std::remove(path);
  return {status && status->exited ? status->code : -1, check.stdoutText() + check.stderrText()};
}

bool hasLine(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos;
}

TEST(WatchMetrics, AScrapePassesPromtoolAndShowsTheFleetAndTheNodeMissing) {
  NatsServer server;
  int port = freeLoopbackPort();
  auto watcher = startWatcher({"-nats", server.url(), "-view", "json", "-for", "5s", "-listen",
                               listenArg(port), "-nodes", "pbx-09", "-fail-on", "MISSING"});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  EXPECT_NE(
      watcher->stderrText().find(", метрики=http://127.0.0.1:" + std::to_string(port) + "/metrics"),
      std::string::npos)
      << watcher->stderrText();
  auto emulator =
      startEmulator({"-scenario", "overload", "-nats", server.url(), "-interval", "100ms"});

  std::string page;
  ASSERT_TRUE(waitUntil(
      [&] {
        auto answer = httpGet(port, "/metrics");
        page = answer ? answer->body : "";
        return hasLine(page, "korvo_node_condition{condition=\"MISSING\",node=\"pbx-09\"} 1");
      },
      10s))
      << page;
  auto [code, said] = promtoolCheck(page);
  EXPECT_EQ(code, 0) << said;
  EXPECT_EQ(said, "");
  for (const char* line :
       {"korvo_node_active_calls{node=\"pbx-03\"} 250",
        "korvo_node_condition{condition=\"OVERLOAD\",node=\"pbx-03\"} 1",
        "korvo_node_status_ok{node=\"pbx-02\"} 1", "korvo_node_reporting{node=\"pbx-02\"} 1",
        "korvo_node_reporting{node=\"pbx-09\"} 0", "korvo_watch_connected 1",
        "korvo_watch_tracked_nodes 4", "korvo_node_records_total{node=\"pbx-09\"} 0"}) {
    EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  }
  EXPECT_EQ(page.find("korvo_node_status_ok{node=\"pbx-09\"}"), std::string::npos);
  EXPECT_EQ(page.find("korvo_node_condition{condition=\"OVERLOAD\",node=\"pbx-01\"}"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("\nprocess_resident_memory_bytes "), std::string::npos) << page;
  EXPECT_NE(page.find("\nprocess_open_fds "), std::string::npos) << page;

  std::optional<ExitStatus> status = watcher->wait(20s);
  ASSERT_TRUE(status && status->exited) << watcher->stderrText();
  EXPECT_EQ(status->code, 3) << "a -fail-on condition raised fails the check";
  std::string summary = summaryOf(*watcher);
  EXPECT_NE(summary.find("\"-fail-on MISSING: поднято 1 раз\""), std::string::npos) << summary;
  EXPECT_GE(jsonLinesOf(*watcher, "raised").size(), 2u) << watcher->stdoutText();
}

TEST(WatchMetrics, AListenAddressTakenMeansTheWatcherCouldNotWatch) {
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopbackAddress(0);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);

  NatsServer server;
  auto watcher = startWatcher({"-nats", server.url(), "-for", "5s", "-listen", listenArg(port)});
  std::optional<ExitStatus> status = watcher->wait(20s);
  close(taken);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 1);
  std::vector<std::string> lines = watcher->stderrLines();
  ASSERT_EQ(lines.size(), 1u) << watcher->stderrText();
  EXPECT_EQ(logMessage(lines[0]),
            "[emulator-watch] -listen " + listenArg(port) + ": адрес уже занят")
      << lines[0];
}

// The address forms an exporter takes, IPv6 included: the watcher serves
// its page on each and says where.
TEST(WatchMetrics, ServesOnEveryUsualAddressForm) {
  struct Case {
    std::string host;   // of -listen
    std::string shown;  // in the banner's URL
    int family;         // scraped on that loopback address
  };
  const Case cases[] = {
      {"[::1]", "[::1]", AF_INET6},
      {"", "[::]", AF_INET6},
      {"", "[::]", AF_INET},
      {"localhost", "localhost", AF_INET},
  };
  NatsServer server;
  for (const Case& c : cases) {
    int port = freeLoopbackPort();
    std::string listen = c.host + ":" + std::to_string(port);
    auto watcher = startWatcher({"-nats", server.url(), "-view", "lines", "-listen", listen});
    ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << listen << "\n" << watcher->stderrText();
    EXPECT_NE(watcher->stderrText().find(", метрики=http://" + c.shown + ":" +
                                         std::to_string(port) + "/metrics"),
              std::string::npos)
        << watcher->stderrText();
    auto answer = httpGet(port, "/metrics", c.family);
    ASSERT_TRUE(answer) << listen;
    EXPECT_EQ(answer->status, 200) << listen;
    EXPECT_TRUE(hasLine(answer->body, "korvo_watch_connected 1")) << listen << "\n" << answer->body;
    watcher->signal(SIGINT);
    std::optional<ExitStatus> status = watcher->wait(10s);
    ASSERT_TRUE(status && status->exited) << listen;
    EXPECT_EQ(status->code, 3) << "no record came; " << listen << "\n" << watcher->stderrText();
  }
}

// On a host whose kernel has no IPv6, ":port" is every IPv4 address, and
// the banner says so; where it has, the same socket took both (above).
TEST(WatchMetrics, EveryAddressOnAHostWithoutIPv6IsEveryIPv4One) {
  NatsServer server;
  int port = freeLoopbackPort();
  ChildProcess watcher({WITHOUT_IPV6_BINARY, WATCH_BINARY, "-nats", server.url(), "-view", "lines",
                        "-listen", ":" + std::to_string(port)});
  ASSERT_TRUE(waitSubscribed(watcher, 10s)) << watcher.stderrText();
  EXPECT_NE(
      watcher.stderrText().find(", метрики=http://0.0.0.0:" + std::to_string(port) + "/metrics"),
      std::string::npos)
      << watcher.stderrText();
  auto answer = httpGet(port, "/metrics", AF_INET);
  ASSERT_TRUE(answer) << watcher.stderrText();
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(hasLine(answer->body, "korvo_watch_connected 1")) << answer->body;
  // The launcher did keep IPv6 from it: nothing listens on [::1].
  EXPECT_FALSE(httpGet(port, "/metrics", AF_INET6));
  watcher.signal(SIGINT);
  std::optional<ExitStatus> status = watcher.wait(10s);
  ASSERT_TRUE(status && status->exited) << watcher.stderrText();
  EXPECT_EQ(status->code, 3) << "no record came\n" << watcher.stderrText();
}

// A subject whose id is not UTF-8, beside one whose id spells that byte's
// escape: the live page stays valid for promtool, and the two stay apart.
TEST(WatchMetrics, AnIdThatIsNotUTF8KeepsThePageValidAndApartFromItsLookalike) {
  NatsServer server;
  int port = freeLoopbackPort();
  auto watcher = startWatcher(
      {"-nats", server.url(), "-view", "lines", "-for", "10s", "-listen", listenArg(port)});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  natsConnection* nc = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&nc, server.url().c_str()), NATS_OK);
  for (const char* subject : {"korvo.metrics.bad\xff", "korvo.metrics.bad\\xFF"}) {
    EXPECT_EQ(natsConnection_PublishString(nc, subject, "not json"), NATS_OK);
  }
  EXPECT_EQ(natsConnection_FlushTimeout(nc, 5000), NATS_OK);
  natsConnection_Destroy(nc);

  std::string page;
  ASSERT_TRUE(waitUntil(
      [&] {
        auto answer = httpGet(port, "/metrics");
        page = answer ? answer->body : "";
        return hasLine(page, "korvo_watch_tracked_nodes 2");
      },
      10s))
      << page;
  auto [code, said] = promtoolCheck(page);
  EXPECT_EQ(code, 0) << said;
  EXPECT_EQ(said, "");
  EXPECT_TRUE(hasLine(page, R"(korvo_node_violations_total{kind="json",node="bad\\xFF"} 1)"))
      << page;
  EXPECT_TRUE(hasLine(page, R"(korvo_node_violations_total{kind="json",node="bad\\\\xFF"} 1)"))
      << page;
  watcher->signal(SIGINT);
  watcher->wait(10s);
}

// A person who opens the watcher's address in a browser: chromium shows the
// landing page, its Russian read as UTF-8, with the version, and each of
// its links, followed as the browser resolves it, shows its page. Once the
// watcher has ended, its health probe has no answer.
TEST(WatchMetrics, ABrowserShowsTheLandingPageAndFollowsItsLinks) {
  NatsServer server;
  int port = freeLoopbackPort();
  auto watcher =
      startWatcher({"-nats", server.url(), "-view", "lines", "-listen", listenArg(port)});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

  std::optional<std::string> landing = browserDocument(base);
  ASSERT_TRUE(landing) << "chromium did not load " << base;
  for (const std::string& shown :
       {std::string("<title>emulator-watch</title>"), "<p>Версия " + std::string(PROJECT_VERSION),
        std::string("— метрики в формате Prometheus")}) {
    EXPECT_NE(landing->find(shown), std::string::npos) << shown << "\n" << *landing;
  }
  struct Link {
    std::string href;   // as the page has it
    std::string shows;  // on the page it leads to
  };
  const Link links[] = {
      {"metrics", "korvo_watch_connected 1"},
      {"-/healthy", "emulator-watch is healthy."},
  };
  for (const Link& link : links) {
    EXPECT_NE(landing->find("<a href=\"" + link.href + "\">"), std::string::npos)
        << link.href << "\n"
        << *landing;
    std::optional<std::string> page = browserDocument(base + link.href);
    ASSERT_TRUE(page) << "chromium did not load " << base + link.href;
    EXPECT_NE(page->find(link.shows), std::string::npos) << link.href << "\n" << *page;
  }

  auto healthy = httpGet(port, "/-/healthy");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->status, 200);
  watcher->signal(SIGINT);
  std::optional<ExitStatus> status = watcher->wait(10s);
  ASSERT_TRUE(status && status->exited) << watcher->stderrText();
  EXPECT_FALSE(httpGet(port, "/-/healthy"));
}

// The alert of that name of the job's, for the node (empty for one of the
// watcher itself), pending or firing now; nothing when it is neither.
std::optional<Alert> alertOf(const std::vector<Alert>& alerts, const std::string& job,
                             const std::string& name, const std::string& node) {
  for (const Alert& a : alerts) {
    if (a.job == job && a.name == name && a.node == node) return a;
  }
  return std::nullopt;
}

bool firing(const std::vector<Alert>& alerts, const std::string& job, const std::string& name,
            const std::string& node) {
  std::optional<Alert> a = alertOf(alerts, job, name, node);
  return a && a->state == "firing";
}

std::string listed(const std::vector<Alert>& alerts) {
  std::string text;
  for (const Alert& a : alerts) {
    text += a.job + " " + a.name + " " + a.node + " " + a.severity + " " + a.state + " since " +
            a.activeAt + "\n";
  }
  return text;
}

// Calls `look` every 20 ms for `span`: what must not happen in a while is
// watched for all of it.
void lookThroughout(std::chrono::milliseconds span, const std::function<void()>& look) {
  Clock::time_point end = Clock::now() + span;
  waitUntil(
      [&] {
        look();
        return Clock::now() >= end;
      },
      span + 10s);
}

// One emulator, its own server and a watcher serving /metrics.
struct ScenarioRun {
  std::string scenario;
  std::unique_ptr<NatsServer> server = std::make_unique<NatsServer>();
  int port = freeLoopbackPort();
  std::unique_ptr<ChildProcess> watcher;
  std::unique_ptr<ChildProcess> emulator;
};

TEST(WatchMetrics, PrometheusFiresTheAlertOfEachFaultAndNoneForTheNormalRun) {
  // The alert each scenario must fire, for the node it names.
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"overload", {"KorvoNodeOverload", "pbx-03"}},  {"cpu-low", {"KorvoNodeCPULow", "pbx-03"}},
      {"fail-high", {"KorvoNodeFailHigh", "pbx-03"}}, {"node-down", {"KorvoNodeDown", "pbx-03"}},
      {"stale", {"KorvoNodeStale", "pbx-01"}},
  };
  std::vector<ScenarioRun> runs;
  for (const char* scenario :
       {"normal", "overload", "cpu-low", "fail-high", "node-down", "stale"}) {
    ScenarioRun r;
    r.scenario = scenario;
    runs.push_back(std::move(r));
  }
  std::vector<ScrapeTarget> targets;
  for (ScenarioRun& r : runs) {
    r.watcher = startWatcher({"-nats", r.server->url(), "-view", "lines", "-listen",
                              listenArg(r.port), "-expect", r.scenario});
    ASSERT_TRUE(waitSubscribed(*r.watcher, 10s)) << r.watcher->stderrText();
    r.emulator =
        startEmulator({"-scenario", r.scenario, "-nats", r.server->url(), "-interval", "200ms"});
    targets.push_back({r.scenario, r.port});
  }
  Prometheus prometheus(targets, Holds::allOf(1s));

  std::vector<Alert> alerts;
  auto allFiring = [&] {
    alerts = prometheus.alerts();
    for (const auto& [job, alert] : expected) {
      if (!firing(alerts, job, alert.first, alert.second)) return false;
    }
    return true;
  };
  // The stale run silences pbx-01 only 10 s after its start.
  bool fired = waitUntil(allFiring, 60s);
  EXPECT_TRUE(fired) << listed(alerts);
  for (const Alert& a : alerts) {
    EXPECT_FALSE(a.job == "normal" && !a.node.empty())
        << "normal fired " << a.name << " " << a.node;
    EXPECT_NE(a.name, "KorvoWatchDisconnected") << a.job;
    EXPECT_NE(a.name, "KorvoContractViolations") << a.job << " " << a.node;
    EXPECT_NE(a.name, "KorvoWatcherAbsent") << a.job;
  }
  ASSERT_TRUE(fired);

  // The overload run's emulator stops while pbx-03 is overloaded: the value
  // is no longer known, so its alert ends, but only once the silence fires,
  // and no look between sees neither firing. Its stale limit is the 1 s
  // floor (3 x 200 ms is less), the hold 1 s; a scrape and an evaluation, a
  // second each, come on top.
  ScenarioRun& overload = runs[1];
  ASSERT_EQ(overload.scenario, "overload");
  auto stopped = std::chrono::steady_clock::now();
  overload.emulator->signal(SIGTERM);
  int looksWithNeither = 0;
  bool silenceFired = waitUntil(
      [&] {
        alerts = prometheus.alerts();
        if (alerts.empty()) return false;  // no answer this time
        bool overloaded = firing(alerts, "overload", "KorvoNodeOverload", "pbx-03");
        bool silent = firing(alerts, "overload", "KorvoNodeStale", "pbx-03");
        if (!overloaded && !silent) ++looksWithNeither;
        return !overloaded && silent;
      },
      30s);
  EXPECT_EQ(looksWithNeither, 0) << "the overload ended before STALE fired\n" << listed(alerts);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - stopped);
  EXPECT_TRUE(silenceFired) << listed(alerts);
  std::printf("overload ended and STALE fired %lld ms after the emulator stopped\n",
              static_cast<long long>(took.count()));
  EXPECT_LE(took, 6s) << "stale limit 1 s + for 1 s + a scrape and an evaluation, with slack";
  // Both hold: the silence does not end by itself.
  std::this_thread::sleep_for(3s);
  alerts = prometheus.alerts();
  EXPECT_TRUE(firing(alerts, "overload", "KorvoNodeStale", "pbx-03")) << listed(alerts);
  EXPECT_FALSE(alertOf(alerts, "overload", "KorvoNodeOverload", "pbx-03")) << listed(alerts);

  // The watcher itself is killed: no watcher, no alerts but its own, and
  // pbx-03's STALE fires on until that one does.
  overload.watcher->signal(SIGKILL);
  looksWithNeither = 0;
  bool absentFired = waitUntil(
      [&] {
        alerts = prometheus.alerts();
        if (alerts.empty()) return false;
        bool absent = firing(alerts, "overload", "KorvoWatcherAbsent", "");
        bool silent = firing(alerts, "overload", "KorvoNodeStale", "pbx-03");
        if (!absent && !silent) ++looksWithNeither;
        return absent;
      },
      30s);
  EXPECT_TRUE(absentFired) << listed(alerts);
  EXPECT_EQ(looksWithNeither, 0) << "STALE ended before the watcher's absence fired\n"
                                 << listed(alerts);
}

// A fleet gone silent, its STALE alerts firing, and its watcher restarted
// on a stream: the restarted watcher holds each node STALE from its first
// page, the rules keep each alert up while no page answers, and so no
// alert passes through "resolved": each fires on with the start it had.
// The restart lasts at least a failed scrape, as any real one does.
TEST(WatchMetrics, AStaleFleetsAlertsFireOnThroughARestartOfItsWatcherOnAStream) {
  NatsServer server("", 0, JetStream::kOn);
  int port = freeLoopbackPort();
  const std::vector<std::string> args = {"-nats", server.url(), "-stream", "KORVO",
                                         "-view", "lines",      "-listen", listenArg(port)};
  auto watcher = startWatcher(args);
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  Prometheus prometheus({{"stream", port}}, Holds::perMinute(8s));
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "200ms"});
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", 5, 10s)) << emulator->stderrText();
  emulator->signal(SIGINT);
  ASSERT_TRUE(emulator->wait(10s));

  std::vector<Alert> alerts;
  std::map<std::string, std::string> staleSince;  // each node's, as it fired
  ASSERT_TRUE(waitUntil(
      [&] {
        alerts = prometheus.alerts();
        for (const std::string& node : kNodes) {
          if (firing(alerts, "stream", "KorvoNodeStale", node))
            staleSince[node] = alertOf(alerts, "stream", "KorvoNodeStale", node)->activeAt;
        }
        return staleSince.size() == kNodes.size();
      },
      30s))
      << listed(alerts);

  int looksWithALapse = 0;
  std::string lapse;
  auto look = [&] {
    alerts = prometheus.alerts();
    if (alerts.empty()) return;  // no answer this time
    for (const std::string& node : kNodes) {
      std::optional<Alert> stale = alertOf(alerts, "stream", "KorvoNodeStale", node);
      if (!stale || stale->state != "firing" || stale->activeAt != staleSince[node]) {
        if (looksWithALapse++ == 0) lapse = listed(alerts);
      }
    }
  };
  Clock::time_point stopped = Clock::now();
  watcher->signal(SIGTERM);
  ASSERT_TRUE(watcher->wait(10s));
  ASSERT_TRUE(waitUntil(
      [&] {
        look();
        return prometheus.seriesOf("up{job=\"stream\"} == 0") == 1;
      },
      10s))
      << "Prometheus never found the watcher gone";
  watcher = startWatcher(args);
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  EXPECT_EQ(watcher->stderrText().find("создан поток"), std::string::npos)
      << "the restarted watcher reads the stream the first one made\n"
      << watcher->stderrText();
  ASSERT_TRUE(waitUntil(
      [&] {
        look();
        return prometheus.seriesOf("up{job=\"stream\"} == 1") == 1;
      },
      10s))
      << "Prometheus never scraped the restarted watcher";
  std::printf("the watcher was away %lld ms; KorvoWatcherAbsent holds %lld ms\n",
              millisBetween(stopped, Clock::now()),
              static_cast<long long>(prometheus.holdOf("KorvoWatcherAbsent").count()));
  // An alert the restarted watcher's page ended, or started anew, shows by
  // the end of a STALE hold and two evaluations more.
  lookThroughout(prometheus.holdOf("KorvoNodeStale") + 2s, look);
  std::string fired;
  for (const auto& [node, since] : staleSince) fired += node + " since " + since + "\n";
  EXPECT_EQ(looksWithALapse, 0) << "a STALE alert ended or started anew; they fired\n"
                                << fired << "and the first look without:\n"
                                << lapse;
  EXPECT_FALSE(alertOf(alerts, "stream", "KorvoWatcherAbsent", "")) << listed(alerts);
  // The restarted watcher's own page holds them STALE, as the stream told
  // it: they fire on its word, not only on what the rules keep of a node
  // no watcher tracks.
  EXPECT_EQ(prometheus.seriesOf("korvo_node_condition{job=\"stream\",condition=\"STALE\"} == 1"),
            kNodes.size());
}

// A watcher killed while its nodes' alerts fire, a value alert and a
// silence alert: each fires on until KorvoWatcherAbsent does, with no look
// between that sees neither, and the absence fires within the value
// alerts' hold, counted from the kill: on-call learns no later than a value
// alert would have told them that the nodes are no longer watched.
TEST(WatchMetrics, AKilledWatchersNodeAlertsFireOnUntilItsAbsenceFiresWithinTheirHold) {
  NatsServer server;
  int port = freeLoopbackPort();
  auto watcher = startWatcher(
      {"-nats", server.url(), "-view", "lines", "-listen", listenArg(port), "-nodes", "pbx-09"});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  Prometheus prometheus({{"killed", port}}, Holds::perMinute(8s));
  auto emulator =
      startEmulator({"-scenario", "overload", "-nats", server.url(), "-interval", "200ms"});
  struct NodeAlert {
    std::string name;
    std::string node;
  };
  const NodeAlert nodeAlerts[] = {{"KorvoNodeOverload", "pbx-03"}, {"KorvoNodeMissing", "pbx-09"}};
  std::vector<Alert> alerts;
  ASSERT_TRUE(waitUntil(
      [&] {
        alerts = prometheus.alerts();
        return std::all_of(std::begin(nodeAlerts), std::end(nodeAlerts), [&](const NodeAlert& a) {
          return firing(alerts, "killed", a.name, a.node);
        });
      },
      30s))
      << listed(alerts);

  Clock::time_point killed = Clock::now();
  watcher->signal(SIGKILL);
  std::map<std::string, int> looksWithNeither;
  std::string seen;
  bool absent = false;
  EXPECT_TRUE(waitUntil(
      [&] {
        alerts = prometheus.alerts();
        if (alerts.empty()) return false;  // no answer this time
        std::optional<Alert> watcherAbsent = alertOf(alerts, "killed", "KorvoWatcherAbsent", "");
        absent = watcherAbsent && watcherAbsent->state == "firing" &&
                 watcherAbsent->severity == "critical";
        for (const NodeAlert& a : nodeAlerts) {
          if (!absent && !firing(alerts, "killed", a.name, a.node)) {
            if (looksWithNeither[a.name]++ == 0) seen += listed(alerts);
          }
        }
        return absent;
      },
      30s))
      << listed(alerts);
  long long took = millisBetween(killed, Clock::now());
  for (const NodeAlert& a : nodeAlerts) {
    EXPECT_EQ(looksWithNeither[a.name], 0)
        << a.name << " ended before the watcher's absence fired; first looks without:\n"
        << seen;
  }
  long long valueHold = prometheus.holdOf("KorvoNodeOverload").count();
  std::printf(
      "KorvoWatcherAbsent fired %lld ms after the watcher was killed; value alerts hold %lld ms\n",
      took, valueHold);
  EXPECT_TRUE(absent);
  EXPECT_LE(took, valueHold) << "the absence fired later than a value alert would have";
}

// Two watchers of one fleet on one server, scraped as the two instances of
// one job, and one fault: Alertmanager holds one alert of it, not one from
// each watcher. The fault is on both watchers' pages before it fires, so
// two alerts could come of it, and Alertmanager is read once it holds all
// Prometheus fires of it.
TEST(WatchMetrics, TwoWatchersOfOneFleetGiveAlertmanagerOneAlertPerFault) {
  NatsServer server;
  std::vector<std::unique_ptr<ChildProcess>> watchers;
  std::vector<ScrapeTarget> targets;
  for (int port : distinctFreePorts(2)) {
    watchers.push_back(
        startWatcher({"-nats", server.url(), "-view", "lines", "-listen", listenArg(port)}));
    ASSERT_TRUE(waitSubscribed(*watchers.back(), 10s)) << watchers.back()->stderrText();
    targets.push_back({"pair", port});
  }
  Alertmanager alertmanager;
  Prometheus prometheus(targets, Holds::allOf(1s), alertmanager.port());
  auto emulator =
      startEmulator({"-scenario", "overload", "-nats", server.url(), "-interval", "200ms"});
  ASSERT_TRUE(waitUntil(
      [&] {
        return prometheus.seriesOf("korvo_node_active_calls{job=\"pair\",node=\"pbx-03\"}") == 2;
      },
      20s))
      << "the fault is not on both watchers' pages";

  auto isTheFault = [](const Labels& labels) {
    auto label = [&](const char* name) {
      auto it = labels.find(name);
      return it == labels.end() ? std::string() : it->second;
    };
    return label("alertname") == "KorvoNodeOverload" && label("job") == "pair" &&
           label("node") == "pbx-03";
  };
  std::vector<Alert> alerts;
  std::vector<Labels> held;
  ASSERT_TRUE(waitUntil(
      [&] {
        alerts = prometheus.alerts();
        held = alertmanager.alerts();
        std::size_t fired = 0, pending = 0;
        for (const Alert& a : alerts) {
          if (a.job == "pair" && a.name == "KorvoNodeOverload" && a.node == "pbx-03")
            ++(a.state == "firing" ? fired : pending);
        }
        return fired > 0 && pending == 0 &&
               static_cast<std::size_t>(std::count_if(held.begin(), held.end(), isTheFault)) ==
                   fired;
      },
      30s))
      << listed(alerts);

  // Each node alert Alertmanager holds, once: the watchers' own alerts
  // stay per instance, and none fires here.
  std::map<std::string, int> heldOfEachFault;
  std::string heldText;
  for (const Labels& labels : held) {
    std::string shown;
    for (const auto& [name, value] : labels) shown += name + "=" + value + " ";
    heldText += shown + "\n";
    if (labels.count("job") && labels.at("job") == "pair") {
      ASSERT_TRUE(labels.count("node")) << "a watcher's own alert: " << shown;
      ++heldOfEachFault[labels.at("alertname") + " " + labels.at("node")];
    }
  }
  EXPECT_EQ(heldOfEachFault["KorvoNodeOverload pbx-03"], 1) << heldText;
  for (const auto& [fault, count] : heldOfEachFault)
    EXPECT_EQ(count, 1) << fault << "\n" << heldText;
}

}  // namespace
}  // namespace emu::testing

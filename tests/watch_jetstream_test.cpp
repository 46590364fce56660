// emulator-watch with -stream, against a real nats-server with JetStream:
// the stream it makes or refuses, and a fleet that outlives the watcher's
// restart because the server kept it.

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <nats/nats.h>

#include "tests/support/cluster.h"
#include "tests/support/emulator.h"
#include "tests/support/http.h"
#include "tests/support/loopback.h"
#include "tests/support/monitoring.h"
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

// The figure of a series without labels on the page, or -1.
double figure(const std::string& page, const std::string& series) {
  std::size_t at = page.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::stod(page.substr(at + series.size() + 2));
}

// Waits until the watcher's page, read again and again, is one that
// `holds`; `page` is the last one read.
bool waitForPage(int metricsPort, std::chrono::milliseconds timeout, std::string& page,
                 const std::function<bool(const std::string&)>& holds) {
  return waitUntil(
      [&] {
        std::optional<HttpAnswer> answer = httpGet(metricsPort, "/metrics");
        page = answer ? answer->body : "";
        return holds(page);
      },
      timeout);
}

// Waits until the watcher's page shows it has judged every record the
// stream stored, once: nothing left to judge, and as many records judged
// as the stream's last sequence (a stream that began empty and lost none).
// `page` is the last page read.
bool judgedEveryStoredRecord(int metricsPort, std::chrono::milliseconds timeout,
                             std::string& page) {
  return waitForPage(metricsPort, timeout, page, [&](const std::string& shown) {
    double last = figure(shown, "korvo_watch_stream_last_sequence");
    return last > 0 && figure(shown, "korvo_watch_stream_backlog_records") == 0 &&
           figure(shown, "korvo_watch_records_total") == last;
  });
}

// The watcher's server is killed and started again while the emulator goes
// on: the emulator holds its records through the outage and hands them over
// when it is back, whichever of the two reconnects first, and the stream
// keeps them. Every record the stream stored is judged once: the count of
// records judged is the stream's last sequence.
TEST(WatchStream, AnOutageOfTheServerLosesNoRecordTheStreamStored) {
  NatsServer server("", 0, JetStream::kOn);
  int metricsPort = freeLoopbackPort();
  auto watcher = startWatcher({"-nats", server.url(), "-stream", "KORVO", "-view", "json",
                               "-listen", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "50ms"});
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", 20, 10s)) << emulator->stderrText();
  server.kill();
  ASSERT_TRUE(watcher->waitForLines("соединение потеряно", 1, 10s)) << watcher->stderrText();
  std::size_t sentBefore = sentCount(*emulator, "pbx-03");
  // An outage long enough for the emulator to hold records through it.
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", sentBefore + 20, 10s));
  server.start();
  ASSERT_TRUE(watcher->waitForLines("соединение восстановлено", 1, 15s)) << watcher->stderrText();
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", sentCount(*emulator, "pbx-03") + 20, 10s));
  emulator->signal(SIGINT);
  ASSERT_TRUE(emulator->wait(10s));

  std::string page;
  EXPECT_TRUE(judgedEveryStoredRecord(metricsPort, 10s, page)) << page;
  watcher->signal(SIGTERM);
  ASSERT_TRUE(watcher->wait(10s));
  // Held through a short outage, the records are within the clock's
  // tolerance: none broke the contract.
  std::string summary = summaryOf(*watcher);
  EXPECT_NE(summary.find("\"violations\":0,"), std::string::npos) << summary;
}

// The records of -view records, without the time each line was written:
// what was judged, whatever run judged it.
std::vector<std::string> judgedRecords(const ChildProcess& watcher) {
  std::vector<std::string> records;
  std::istringstream lines(watcher.stdoutText());
  for (std::string line; std::getline(lines, line);) {
    std::size_t subject = line.find("\"subject\":");
    if (subject != std::string::npos) records.push_back(line.substr(subject));
  }
  return records;
}

std::size_t ofNode(const std::vector<std::string>& records, const std::string& node) {
  return std::count_if(records.begin(), records.end(), [&](const std::string& r) {
    return r.find("\"node_id\":\"" + node + "\"") != std::string::npos;
  });
}

// The stream's last sequence, as its server tells on its monitoring port.
double storedOn(int monitorPort) {
  return static_cast<double>(jsonNumber(monitor(monitorPort, "/jsz?streams=true"), "last_seq"));
}

// Waits until the watcher's page shows every record the stream stored
// judged, its lines written, and the server holding them acknowledged.
bool acknowledgedAllStored(int metricsPort, int monitorPort, std::chrono::milliseconds timeout,
                           std::string& page) {
  return waitForPage(metricsPort, timeout, page, [&](const std::string& shown) {
    double last = figure(shown, "korvo_watch_stream_last_sequence");
    return last > 0 && figure(shown, "korvo_watch_stream_backlog_records") == 0 &&
           figure(shown, "korvo_watch_stream_acknowledged_sequence") == last &&
           storedOn(monitorPort) == last;
  });
}

// A watcher with a durable consumer is killed with SIGKILL, the fleet goes
// on while it is away, and it is started again under the same name: every
// record the emulator sent is judged once over the two runs. Then its
// server is killed and started again under a second emulator, and the
// watcher is killed again at no chosen moment: every record the stream
// stored is judged, and only the last tick's again.
TEST(WatchStream, ADurableWatcherKilledAndItsServerKilledJudgeEveryRecordOnce) {
  int monitorPort = freeLoopbackPort();
  NatsServer server("http: 127.0.0.1:" + std::to_string(monitorPort) + "\n", 0, JetStream::kOn);
  int metricsPort = freeLoopbackPort();
  std::vector<std::string> args = {
      "-nats", server.url(), "-stream", "KORVO",   "-durable",
      "WATCH", "-view",      "records", "-listen", "127.0.0.1:" + std::to_string(metricsPort)};
  auto first = startWatcher(args);
  ASSERT_TRUE(waitSubscribed(*first, 10s)) << first->stderrText();
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "50ms"});
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", 20, 10s)) << emulator->stderrText();
  // The kill comes once the server holds every record judged as judged:
  // one between a write and its acknowledgement (a round trip) would leave
  // those to be judged again, the one window a kill can hit.
  emulator->signal(SIGSTOP);
  std::string page;
  ASSERT_TRUE(acknowledgedAllStored(metricsPort, monitorPort, 10s, page)) << page;
  first->signal(SIGKILL);
  ASSERT_TRUE(first->wait(10s));
  emulator->signal(SIGCONT);
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", sentCount(*emulator, "pbx-03") + 20, 10s));

  auto second = startWatcher(args);
  ASSERT_TRUE(waitSubscribed(*second, 10s)) << second->stderrText();
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", sentCount(*emulator, "pbx-03") + 10, 10s));
  emulator->signal(SIGINT);
  ASSERT_TRUE(emulator->wait(10s));
  ASSERT_TRUE(acknowledgedAllStored(metricsPort, monitorPort, 15s, page)) << page;
  std::vector<std::string> judged = judgedRecords(*first);
  std::vector<std::string> judgedAfter = judgedRecords(*second);
  judged.insert(judged.end(), judgedAfter.begin(), judgedAfter.end());
  for (const std::string& node : kNodes) {
    EXPECT_EQ(ofNode(judged, node), sentCount(*emulator, node)) << node;
  }

  auto next = startEmulator({"-nats", server.url(), "-interval", "50ms"});
  ASSERT_TRUE(next->waitForLines("\u2192 pbx-03", 10, 10s)) << next->stderrText();
  server.kill();
  ASSERT_TRUE(second->waitForLines("соединение потеряно", 1, 10s)) << second->stderrText();
  ASSERT_TRUE(next->waitForLines("\u2192 pbx-03", sentCount(*next, "pbx-03") + 20, 10s));
  server.start();
  ASSERT_TRUE(second->waitForLines("соединение восстановлено", 1, 15s)) << second->stderrText();
  ASSERT_TRUE(next->waitForLines("\u2192 pbx-03", sentCount(*next, "pbx-03") + 20, 10s));
  // Killed at no chosen moment once it judges live again, the watcher
  // leaves records it took and did not acknowledge; the next one under the
  // name gets them first.
  double storedBack = storedOn(monitorPort);
  ASSERT_TRUE(waitForPage(metricsPort, 15s, page, [&](const std::string& shown) {
    return figure(shown, "korvo_watch_stream_last_sequence") > storedBack + 20;
  })) << page;
  second->signal(SIGKILL);
  ASSERT_TRUE(second->wait(10s));
  auto third = startWatcher(args);
  ASSERT_TRUE(waitSubscribed(*third, 10s)) << third->stderrText();
  ASSERT_TRUE(next->waitForLines("\u2192 pbx-03", sentCount(*next, "pbx-03") + 20, 10s));
  next->signal(SIGINT);
  ASSERT_TRUE(next->wait(10s));
  // What the server took before its kill and did not store is not in the
  // stream; every record that is, is judged.
  ASSERT_TRUE(acknowledgedAllStored(metricsPort, monitorPort, 20s, page)) << page;
  third->signal(SIGTERM);
  ASSERT_TRUE(third->wait(10s));
  judged.clear();
  for (const ChildProcess* run : {first.get(), second.get(), third.get()}) {
    std::vector<std::string> ofRun = judgedRecords(*run);
    judged.insert(judged.end(), ofRun.begin(), ofRun.end());
  }
  std::sort(judged.begin(), judged.end());
  std::vector<std::string> distinct = judged;
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(static_cast<double>(distinct.size()), storedOn(monitorPort)) << "a record lost";
  // Judged twice only what the killed one wrote in its last tick and had
  // not heard acknowledged: at most two ticks' records of a fleet of three
  // at 50 ms, never more.
  EXPECT_LE(judged.size() - distinct.size(), 24u);
  EXPECT_NE(third->stderrText().find("из хранимого в потоке судимо записей: "), std::string::npos)
      << third->stderrText();
}

// Deletes a consumer of a stream, as an operator's tool would.
void deleteConsumer(const std::string& url, const std::string& stream, const std::string& name) {
  natsConnection* nc = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&nc, url.c_str()), NATS_OK);
  jsCtx* js = nullptr;
  ASSERT_EQ(natsConnection_JetStream(&js, nc, nullptr), NATS_OK);
  EXPECT_EQ(js_DeleteConsumer(js, stream.c_str(), name.c_str(), nullptr, nullptr), NATS_OK);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
}

// A stream that gives no records while the connection stands is the
// watcher's own outage, never a quiet fleet: its consumer deleted under it,
// the watcher says so, /metrics shows it not connected, no node's silence
// is judged meanwhile, and the window fails as one it did not wholly see.
TEST(WatchStream, AConsumerDeletedUnderTheWatcherIsItsOutageNotTheFleetsSilence) {
  NatsServer server("", 0, JetStream::kOn);
  int metricsPort = freeLoopbackPort();
  auto watcher =
      startWatcher({"-nats", server.url(), "-stream", "KORVO", "-durable", "WATCH", "-view", "json",
                    "-for", "30s", "-listen", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "100ms"});
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", 10, 10s)) << emulator->stderrText();
  deleteConsumer(server.url(), "KORVO", "WATCH");
  ASSERT_TRUE(watcher->waitForLines("поток не отдаёт записи", 1, 10s)) << watcher->stderrText();
  std::string page;
  EXPECT_TRUE(waitForPage(metricsPort, 5s, page, [&](const std::string& shown) {
    return figure(shown, "korvo_watch_connected") == 0;
  })) << page;
  // Longer than any node's limit: a fleet judged meanwhile would be STALE.
  std::this_thread::sleep_for(1500ms);
  watcher->signal(SIGTERM);
  std::optional<ExitStatus> status = watcher->wait(10s);
  ASSERT_TRUE(status && status->exited) << watcher->stderrText();
  EXPECT_EQ(status->code, 3) << summaryOf(*watcher);
  EXPECT_EQ(staleEvents(*watcher, "raised"), std::vector<std::string>{}) << watcher->stdoutText();
  EXPECT_EQ(jsonLinesOf(*watcher, "stream-fault").size(), 1u) << watcher->stdoutText();
  EXPECT_NE(summaryOf(*watcher).find("\"outages\":1,"), std::string::npos) << summaryOf(*watcher);
  emulator->signal(SIGINT);
  ASSERT_TRUE(emulator->wait(10s));
}

// A stream of three copies in a cluster of three: one server dies while the
// fleet publishes and the watcher reads, and every record the stream
// stored is still judged once.
TEST(WatchStream, AStreamOfThreeCopiesLosesNoRecordWhenAServerOfItsClusterDies) {
  Cluster cluster(3, "", JetStream::kOn);
  ASSERT_TRUE(cluster.waitFormed(15s));
  auto jetStreamLed = [&] {
    for (std::size_t i = 0; i < cluster.size(); ++i) {
      if (monitor(cluster.monitorPort(i), "/jsz").find("\"leader\":") == std::string::npos) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(waitUntil(jetStreamLed, 30s)) << "JetStream's cluster chose no leader";
  std::string servers;
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    servers += (servers.empty() ? "" : ",") + cluster.server(i).url();
  }
  int metricsPort = freeLoopbackPort();
  auto watcher =
      startWatcher({"-nats", servers, "-stream", "KORVO", "-stream-replicas", "3", "-view", "json",
                    "-listen", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(waitSubscribed(*watcher, 20s)) << watcher->stderrText();
  EXPECT_NE(watcher->stderrText().find(", в 3 копиях"), std::string::npos) << watcher->stderrText();
  auto emulator = startEmulator({"-nats", servers, "-interval", "50ms"});
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", 20, 10s)) << emulator->stderrText();
  cluster.server(0).kill();
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", sentCount(*emulator, "pbx-03") + 40, 20s));
  emulator->signal(SIGINT);
  ASSERT_TRUE(emulator->wait(10s));

  std::string page;
  EXPECT_TRUE(judgedEveryStoredRecord(metricsPort, 30s, page)) << page;
  watcher->signal(SIGTERM);
  ASSERT_TRUE(watcher->wait(10s));
}

// Now as RFC 3339, to the nanosecond: "2027-01-03T19:21:46.825810010Z".
std::string rfc3339Now() {
  timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  std::tm utc{};
  gmtime_r(&wall.tv_sec, &utc);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%09ldZ", wall.tv_nsec);
  return text;
}

// A stale run is judged from the stream whichever started first: by a
// watcher started while it runs, whose window began before it, and twice
// once it is over, at once and with the same summary to the byte.
TEST(WatchStream, AStaleRunIsJudgedFromTheStreamWhicheverStartedFirstAndTheSameTwice) {
  NatsServer server("", 0, JetStream::kOn);
  auto maker =
      startWatcher({"-nats", server.url(), "-stream", "KORVO", "-view", "json", "-for", "100ms"});
  ASSERT_TRUE(maker->wait(15s)) << maker->stderrText();
  // pbx-01 falls silent after 10 s and is STALE a second later.
  std::string from = rfc3339Now();
  std::vector<std::string> window = {"-nats", server.url(), "-stream", "KORVO", "-view",   "json",
                                     "-from", from,         "-for",    "13s",   "-expect", "stale"};
  auto emulator =
      startEmulator({"-scenario", "stale", "-nats", server.url(), "-interval", "200ms"});
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", 10, 10s)) << emulator->stderrText();
  auto late = startWatcher(window);
  std::optional<ExitStatus> lateStatus = late->wait(30s);
  emulator->signal(SIGINT);
  ASSERT_TRUE(emulator->wait(10s));
  ASSERT_TRUE(lateStatus && lateStatus->exited) << late->stderrText();
  EXPECT_EQ(lateStatus->code, 0) << summaryOf(*late);

  std::string summaries[2];
  for (std::string& summary : summaries) {
    auto after = startWatcher(window);
    // A window wholly in the past is not waited out.
    std::optional<ExitStatus> status = after->wait(5s);
    ASSERT_TRUE(status && status->exited) << after->stderrText();
    summary = summaryOf(*after);
    EXPECT_EQ(status->code, 0) << summary;
    EXPECT_NE(summary.find("\"expect\":{\"scenario\":\"stale\",\"matched\":true"),
              std::string::npos)
        << summary;
  }
  EXPECT_EQ(summaries[0], summaries[1]);
}

// The stream is made once and used after; one the watcher cannot use ends
// it at the start with status 1 and a line that says what to do.
TEST(WatchStream, MakesAMissingStreamAndRefusesOneThatCannotServeSayingWhy) {
  NatsServer plain;
  NatsServer server("", 0, JetStream::kOn);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string line;  // the first line of standard error, after its stamp
  };
  const Case cases[] = {
      {"made",
       {"-nats", server.url(), "-stream", "KORVO", "-stream-max-age", "1h"},
       3,
       "[emulator-watch] создан поток KORVO: тема korvo.metrics.>, в файлах, записи не старше "
       "1h0m0s, не больше 1073741824 байт"},
      {"used",
       {"-nats", server.url(), "-stream", "KORVO"},
       3,
       "[emulator-watch] тема=korvo.metrics.>, NATS=" + server.url() +
           ", вид=json, окно=1s, поток=KORVO"},
      {"a second stream for the subject",
       {"-nats", server.url(), "-stream", "OTHER", "-subject", "korvo.metrics.pbx-01"},
       1,
       "[emulator-watch] -stream OTHER: тему korvo.metrics.pbx-01 уже хранит другой поток: "
       "назовите его в -stream"},
      {"a stream of narrower subjects",
       {"-nats", server.url(), "-stream", "NARROW"},
       1,
       "[emulator-watch] -stream NARROW: поток NARROW не хранит тему korvo.metrics.> (его темы: "
       "other.*): назовите в -stream другой поток или добавьте эту тему в его темы"},
      {"a durable consumer made for one node",
       {"-nats", server.url(), "-stream", "KORVO", "-durable", "PBX01", "-subject",
        "korvo.metrics.pbx-01"},
       3,
       "[emulator-watch] тема=korvo.metrics.pbx-01, NATS=" + server.url() +
           ", вид=json, окно=1s, поток=KORVO, потребитель=PBX01"},
      {"its name taken for the whole fleet",
       {"-nats", server.url(), "-stream", "KORVO", "-durable", "PBX01"},
       1,
       "[emulator-watch] -stream KORVO: потребитель PBX01 потока KORVO уже читает тему "
       "korvo.metrics.pbx-01, а не korvo.metrics.>: назовите в -durable другое имя или удалите "
       "его"},
      {"no JetStream",
       {"-nats", plain.url(), "-stream", "KORVO"},
       1,
       "[emulator-watch] -stream KORVO: на сервере NATS не включён JetStream: запустите "
       "nats-server с -js (или с jetstream {} в его настройках) либо наблюдайте без -stream"},
  };
  // A stream of other subjects, made by a watcher of those.
  auto maker = startWatcher({"-nats", server.url(), "-stream", "NARROW", "-subject", "other.*",
                             "-view", "json", "-for", "1s"});
  ASSERT_TRUE(maker->wait(15s)) << maker->stderrText();
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-view", "json", "-for", "1s"});
    auto watcher = startWatcher(args);
    std::optional<ExitStatus> status = watcher->wait(15s);
    ASSERT_TRUE(status && status->exited) << c.what << "\n" << watcher->stderrText();
    EXPECT_EQ(status->code, c.status) << c.what << "\n" << watcher->stderrText();
    std::vector<std::string> lines = watcher->stderrLines();
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(logMessage(lines[0]), c.line) << c.what;
  }
}

}  // namespace
}  // namespace emu::testing

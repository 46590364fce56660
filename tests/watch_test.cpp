// emulator-watch as a user runs it: its command line, a start without a
// server, records that break the wire contract from a scripted publisher,
// and the table view in a real terminal.

#include <nats/nats.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "lib/wire.h"
#include "tests/support/emulator.h"
#include "tests/support/http.h"
#include "tests/support/loopback.h"
#include "tests/support/nats_server.h"
#include "tests/support/one_cpu.h"
#include "tests/support/sample_metric.h"
#include "tests/support/tmux.h"
#include "tests/support/watcher.h"

namespace emu::testing {
namespace {

TEST(WatchCommandLine, MistakesGiveTheErrorLineTheUsageAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"-view", "top"},
       "invalid value \"top\" for flag -view: должно быть auto, table, lines, json или records"},
      {{"-expect", "calm"}, "invalid value \"calm\" for flag -expect: неизвестный сценарий"},
      {{"-once", "-view", "table"}, "-once пишет снимок JSON: -view с ним не бывает другим"},
      {{"-interval", "1s"}, "flag provided but not defined: -interval"},
      // Refused before any connection: -nats names no server that listens.
      {{"-nats", "127.0.0.1:1", "-nodes", "pbx-01", "pbx-02", "-fail-on", "DOWN", "-for", "3s"},
       "лишнее слово \"pbx-02\": не опция и не значение опции"},
      {{"-nats", "127.0.0.1:1", "-subject", "foo bar"},
       "invalid value \"foo bar\" for flag -subject: пробел в теме"},
      {{"-nats", "127.0.0.1:1", "-for", "5"},
       "invalid value \"5\" for flag -for: parse error: нужна единица, например 5s или 500ms"},
  };
  for (const Case& c : cases) {
    auto watcher = startWatcher(c.args);
    std::optional<ExitStatus> status = watcher->wait(10s);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 2);
    std::string err = watcher->stderrText();
    EXPECT_EQ(err.substr(0, err.find('\n')), c.line);
    EXPECT_NE(err.find(std::string("Usage of ") + WATCH_BINARY + ":\n"), std::string::npos);
    EXPECT_EQ(watcher->stdoutText(), "");
  }

  auto help = startWatcher({"-help"});
  std::optional<ExitStatus> status = help->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(help->stderrText().find("Usage of "), 0u);
}

TEST(WatchCommandLine, VersionIsThePackagesOnStandardOutput) {
  auto watcher = startWatcher({"-version"});
  std::optional<ExitStatus> status = watcher->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(watcher->stdoutText(), std::string("emulator-watch ") + PROJECT_VERSION + "\n");
  EXPECT_EQ(watcher->stderrText(), "");
}

// A watcher started before its server, as a service may be after a
// reboot, waits for it as it does after an outage, and says so in every
// view; a window that never saw a connection cannot pass.
TEST(WatchNoServerAtStart, AWindowThatNeverConnectedEndsAtItsTimeWithStatusOne) {
  int port = freeLoopbackPort();
  int metricsPort = freeLoopbackPort();
  auto watcher =
      startWatcher({"-nats", "127.0.0.1:" + std::to_string(port), "-view", "json", "-for", "4s",
                    "-listen", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  EXPECT_NE(watcher->stderrText().find(
                "[emulator-watch] нет соединения с NATS 127.0.0.1:" + std::to_string(port) +
                ": nats: no servers available for "
                "connection; повторяю попытки"),
            std::string::npos)
      << watcher->stderrText();
  std::optional<HttpAnswer> page = httpGet(metricsPort, "/metrics");
  ASSERT_TRUE(page) << watcher->stderrText();
  EXPECT_NE(page->body.find("\nkorvo_watch_connected 0\n"), std::string::npos) << page->body;

  auto started = std::chrono::steady_clock::now();
  std::optional<ExitStatus> status = watcher->wait(20s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 1) << watcher->stdoutText();
  EXPECT_LT(took, 6s) << "the window did not end at its time";
  ASSERT_EQ(jsonLinesOf(*watcher, "no-server").size(), 1u) << watcher->stdoutText();
  EXPECT_NE(jsonLinesOf(*watcher, "no-server")[0].find(
                "\"error\":\"nats: no servers available for connection\""),
            std::string::npos);
  EXPECT_NE(summaryOf(*watcher).find("\"reasons\":[\"ни разу не подключился к NATS за окно: "
                                     "nats: no servers available for connection\"]"),
            std::string::npos)
      << summaryOf(*watcher);
}

// -give-up ends a long window that has had no server since its start,
// with status 1, long before the window's own end; the first connection
// within it keeps the window going.
TEST(WatchNoServerAtStart, GiveUpEndsAWindowThatNeverConnectedEarly) {
  int port = freeLoopbackPort();
  auto watcher = startWatcher({"-nats", "127.0.0.1:" + std::to_string(port), "-view", "json",
                               "-for", "10m", "-give-up", "1s"});
  auto started = std::chrono::steady_clock::now();
  std::optional<ExitStatus> status = watcher->wait(20s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status && status->exited) << watcher->stderrText();
  EXPECT_EQ(status->code, 1) << watcher->stdoutText();
  EXPECT_LT(took, 6s);
  EXPECT_NE(summaryOf(*watcher).find("\"reasons\":[\"ни разу не подключился к NATS за окно: "),
            std::string::npos)
      << summaryOf(*watcher);

  NatsServer server;
  auto connected =
      startWatcher({"-nats", server.url(), "-view", "json", "-for", "2s", "-give-up", "500ms"});
  std::optional<ExitStatus> served = connected->wait(20s);
  ASSERT_TRUE(served && served->exited) << connected->stderrText();
  EXPECT_EQ(jsonLinesOf(*connected, "summary").size(), 1u);
  EXPECT_NE(summaryOf(*connected).find("\"window_s\":2"), std::string::npos)
      << summaryOf(*connected);
}

// The line that says no server answers names the servers tried, with the
// credentials masked.
TEST(WatchNoServerAtStart, TheLineNamesTheServersWithCredentialsMasked) {
  int port = freeLoopbackPort();
  std::string url = "nats://bob:secret@127.0.0.1:" + std::to_string(port);
  auto watcher = startWatcher({"-nats", url, "-view", "lines", "-for", "2s"});
  std::optional<ExitStatus> status = watcher->wait(15s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_NE(watcher->stderrText().find("нет соединения с NATS nats://bob:xxxxx@127.0.0.1:" +
                                       std::to_string(port) + ": nats: no servers available"),
            std::string::npos)
      << watcher->stderrText();
  EXPECT_EQ(watcher->stderrText().find("secret"), std::string::npos) << watcher->stderrText();
}

TEST(WatchNoServerAtStart, TheServerComingLaterIsConnectedToAndTheWaitFailsTheWindow) {
  int port = freeLoopbackPort();
  auto watcher =
      startWatcher({"-nats", "127.0.0.1:" + std::to_string(port), "-view", "lines", "-for", "9s"});
  ASSERT_TRUE(watcher->waitForLines("нет соединения с NATS", 1, 10s)) << watcher->stderrText();
  std::this_thread::sleep_for(1s);
  NatsServer server("", port);
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "200ms"});
  ASSERT_TRUE(watcher->waitForLines("[emulator-watch] соединение установлено", 1, 10s))
      << watcher->stderrText();

  std::optional<ExitStatus> status = watcher->wait(30s);
  emulator->signal(SIGINT);
  emulator->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 3) << watcher->stdoutText();
  std::string out = watcher->stdoutText();
  // Records came once connected: the subscription was made on the
  // connection that came late.
  EXPECT_NE(out.find("pbx-01 "), std::string::npos) << out;
  EXPECT_NE(out.find("  нет соединения с NATS первые "), std::string::npos) << out;
  EXPECT_EQ(out.find("ни одной записи"), std::string::npos) << out;
}

// The banner is the line scripts and these tests take for "ready": a stop
// that comes the moment it shows must end the watch in order, with its
// summary, whether or not a server answers. The test and the watcher share
// one CPU, where a stop right after the banner is likeliest to come before
// anything else the watcher does.
TEST(WatchStop, AStopTheMomentTheBannerShowsEndsTheWatchInOrder) {
  OnOneCPU pinned;
  NatsServer server;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string summary;  // on standard output
    int status;
  };
  const Case cases[] = {
      {"no server, json",
       {"-nats", "127.0.0.1:" + std::to_string(freeLoopbackPort()), "-view", "json"},
       "\"event\":\"summary\"",
       1},
      {"a server, lines and -listen",
       {"-nats", server.url(), "-view", "lines", "-listen", "127.0.0.1:0"},
       "итог за ",
       3},
  };
  for (const Case& c : cases) {
    for (int run = 0; run < 10; ++run) {
      auto watcher = startWatcher(c.args);
      ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << c.name << "\n" << watcher->stderrText();
      watcher->signal(run % 2 == 0 ? SIGINT : SIGTERM);
      std::optional<ExitStatus> status = watcher->wait(10s);
      ASSERT_TRUE(status) << c.name << ": still running after the stop";
      ASSERT_TRUE(status->exited) << c.name << ", run " << run << ": ended by signal "
                                  << status->signal;
      EXPECT_EQ(status->code, c.status) << c.name << "\n" << watcher->stdoutText();
      EXPECT_NE(watcher->stdoutText().find(c.summary), std::string::npos)
          << c.name << ": no summary\n"
          << watcher->stdoutText() << watcher->stderrText();
    }
  }
}

// A window passes only what it saw: one without a single record, or with
// a node it was told to see never heard, fails without any -fail-on.
TEST(WatchVerdict, AWindowWithoutRecordsOrWithAListedNodeNeverHeardFails) {
  struct Case {
    std::string name;
    bool emulator;
    std::vector<std::string> args;
    std::string reasons;
  };
  const Case cases[] = {
      {"no publisher", false, {}, R"("reasons":["ни одной записи"])"},
      {"a listed node missing",
       true,
       {"-nodes", "pbx-01,pbx-09"},
       R"("reasons":["ни одной записи до конца окна от -nodes: pbx-09"])"},
  };
  for (const Case& c : cases) {
    NatsServer server;
    std::vector<std::string> args = {"-nats", server.url(), "-view", "json", "-for", "3s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto watcher = startWatcher(args);
    ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
    std::unique_ptr<ChildProcess> emulator;
    if (c.emulator) emulator = startEmulator({"-nats", server.url(), "-interval", "200ms"});
    std::optional<ExitStatus> status = watcher->wait(20s);
    if (emulator) {
      emulator->signal(SIGINT);
      emulator->wait(10s);
    }
    ASSERT_TRUE(status && status->exited) << c.name;
    EXPECT_EQ(status->code, 3) << c.name << ": " << summaryOf(*watcher);
    EXPECT_NE(summaryOf(*watcher).find(c.reasons), std::string::npos)
        << c.name << ": " << summaryOf(*watcher);
  }
}

// An inventory kept in a file, as a service keeps it: its ids are expected
// as those of the command line are, and a file that is not there is an
// option error before any connection.
TEST(WatchNodesFile, AListedNodeNeverHeardIsMissingAndAFileNotThereIsAnOptionError) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("emulator-watch-nodes-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string nodes = dir / "nodes", gone = dir / "gone";
  // Saved on Windows, with comments: pbx-03 comes from the command line.
  std::ofstream(nodes) << "# the fleet\r\npbx-01\r\npbx-02  # spare\r\n\r\npbx-09\r\n";

  NatsServer server;
  auto watcher = startWatcher({"-nats", server.url(), "-view", "json", "-for", "3s", "-stale", "1s",
                               "-nodes", "pbx-03", "-nodes", "@" + nodes});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "200ms"});
  std::optional<ExitStatus> status = watcher->wait(20s);
  emulator->signal(SIGINT);
  emulator->wait(10s);
  ASSERT_TRUE(status && status->exited) << watcher->stderrText();
  EXPECT_EQ(status->code, 3) << summaryOf(*watcher);
  EXPECT_NE(
      summaryOf(*watcher).find(R"("reasons":["ни одной записи до конца окна от -nodes: pbx-09"])"),
      std::string::npos)
      << summaryOf(*watcher);
  std::vector<std::string> raised = jsonLinesOf(*watcher, "raised");
  EXPECT_TRUE(std::any_of(raised.begin(), raised.end(), [](const std::string& line) {
    return line.find(R"("condition":"MISSING","node":"pbx-09")") != std::string::npos;
  })) << watcher->stdoutText();

  auto refused = startWatcher({"-nats", "127.0.0.1:1", "-nodes", "@" + gone, "-for", "3s"});
  status = refused->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 2);
  std::string err = refused->stderrText();
  EXPECT_EQ(err.substr(0, err.find('\n')),
            "invalid value \"@" + gone + "\" for flag -nodes: " + gone + ": нет такого файла");
  EXPECT_NE(err.find(std::string("Usage of ") + WATCH_BINARY + ":\n"), std::string::npos) << err;
  EXPECT_EQ(refused->stdoutText(), "");
  std::filesystem::remove_all(dir);
}

// What a script meets: the json view's snapshot of a fleet that raises
// nothing, so that `-view json | head -1` ends; -count as the end of a
// window; -view table into a pipe refused for what it is.
TEST(WatchScripts, JsonHeadOneEndsWithASnapshotOfEveryNode) {
  NatsServer server;
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "200ms"});
  auto started = std::chrono::steady_clock::now();
  ChildProcess shell(
      {"/bin/sh", "-c",
       std::string(WATCH_BINARY) + " -nats " + server.url() + " -view json | head -1"});
  std::optional<ExitStatus> status = shell.wait(15s);
  auto took = std::chrono::steady_clock::now() - started;
  emulator->signal(SIGINT);
  emulator->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_LT(took, 3s);
  std::string line = shell.stdoutText();
  EXPECT_NE(line.find(R"("event":"snapshot","nodes":[)"), std::string::npos) << line;
  for (const char* node : {"pbx-01", "pbx-02", "pbx-03"}) {
    EXPECT_NE(line.find(std::string(R"({"node":")") + node + R"(","conditions":[],)"),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

// -once is the state asked for once: the one line on standard output is a
// snapshot of every node, after the first second or at the end of -for, and
// the watch then ends by itself with the window's status, its summary on
// standard error, so that both `| head -1` and a reader of the whole output
// end.
TEST(WatchScripts, OnceWritesOneSnapshotAndEndsWithTheWindowsStatus) {
  NatsServer server;
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "200ms"});
  ASSERT_TRUE(emulator->waitForLines("\u2192 pbx-03", 1, 10s)) << emulator->stderrText();
  struct Case {
    std::vector<std::string> extra;
    std::chrono::milliseconds atLeast;
  };
  const Case cases[] = {{{}, 1000ms}, {{"-for", "2s"}, 2000ms}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-nats", server.url(), "-once"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto started = std::chrono::steady_clock::now();
    auto watcher = startWatcher(args);
    std::optional<ExitStatus> status = watcher->wait(15s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(status && status->exited) << watcher->stderrText();
    EXPECT_EQ(status->code, 0) << watcher->stderrText();
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.atLeast + 2s);
    std::string out = watcher->stdoutText();
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line\n" << out;
    EXPECT_NE(out.find(R"("event":"snapshot","nodes":[)"), std::string::npos) << out;
    for (const char* node : {"pbx-01", "pbx-02", "pbx-03"}) {
      EXPECT_NE(out.find(std::string(R"({"node":")") + node + R"(","conditions":[],)"),
                std::string::npos)
          << out;
    }
    EXPECT_NE(watcher->stderrText().find("статус 0"), std::string::npos) << watcher->stderrText();
  }
  emulator->signal(SIGINT);
  emulator->wait(10s);
}

TEST(WatchScripts, SnapshotsComeAgainEveryPeriodAsked) {
  NatsServer server;
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "200ms"});
  auto watcher = startWatcher(
      {"-nats", server.url(), "-view", "json", "-snapshot", "500ms", "-for", "2600ms"});
  std::optional<ExitStatus> status = watcher->wait(15s);
  emulator->signal(SIGINT);
  emulator->wait(10s);
  ASSERT_TRUE(status && status->exited);
  // At 1s, 1.5s, 2s and 2.5s.
  EXPECT_EQ(jsonLinesOf(*watcher, "snapshot").size(), 4u) << watcher->stdoutText();
}

TEST(WatchScripts, CountEndsTheWatchAfterThatManyMessagesJudgedAsAWindow) {
  NatsServer server;
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "200ms"});
  for (const char* view : {"json", "lines", "records"}) {
    auto watcher = startWatcher({"-nats", server.url(), "-view", view, "-count", "7"});
    std::optional<ExitStatus> status = watcher->wait(15s);
    ASSERT_TRUE(status && status->exited) << view;
    EXPECT_EQ(status->code, 0) << view << ": " << watcher->stderrText();
    std::string summary = std::string(view) == "json"
                              ? summaryOf(*watcher)
                              : watcher->stdoutText() + watcher->stderrText();
    EXPECT_TRUE(summary.find(R"("records":7,)") != std::string::npos ||
                summary.find("записей 7,") != std::string::npos)
        << view << ": " << summary;
  }
  emulator->signal(SIGINT);
  emulator->wait(10s);
}

TEST(WatchScripts, TheTableIntoAPipeSaysStandardOutputIsNoTerminal) {
  ChildProcess shell(
      {"/bin/sh", "-c",
       "TERM=xterm " + std::string(WATCH_BINARY) + " -nats 127.0.0.1:1 -view table | cat"});
  std::optional<ExitStatus> status = shell.wait(15s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_NE(shell.stderrText().find("[emulator-watch] стандартный вывод не терминал: -view table "
                                    "рисует только на терминале"),
            std::string::npos)
      << shell.stderrText();
  EXPECT_EQ(shell.stderrText().find("TERM="), std::string::npos) << shell.stderrText();
}

// Publishes messages as a producer of its own would.
class ScriptedPublisher {
 public:
  explicit ScriptedPublisher(const std::string& url) {
    EXPECT_EQ(natsConnection_ConnectTo(&nc_, url.c_str()), NATS_OK);
  }
  ~ScriptedPublisher() { natsConnection_Destroy(nc_); }
  void publish(const std::string& subject, const std::string& payload) {
    EXPECT_EQ(natsConnection_Publish(nc_, subject.c_str(), payload.data(),
                                     static_cast<int>(payload.size())),
              NATS_OK);
    EXPECT_EQ(natsConnection_FlushTimeout(nc_, 5000), NATS_OK);
  }

 private:
  natsConnection* nc_ = nullptr;
};

// A sound record of pbx-01 stamped now, as the emulator's encoder writes it.
std::string soundPayload() {
  nodeMetric m = sampleMetric();
  m.TS = std::time(nullptr);
  std::string payload, error;
  encodePayload(m, payload, error);
  return payload;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  return s.replace(s.find(from), from.size(), to);
}

struct Malformed {
  std::string kind;  // the violation's token; empty for the sound record
  std::string subject;
  std::string (*payload)();  // made when the row runs, so that ts is current
  std::string reason;        // a part of the reason, as the JSON event writes it
};

void PrintTo(const Malformed& m, std::ostream* os) { *os << (m.kind.empty() ? "sound" : m.kind); }

class WatchContract : public ::testing::TestWithParam<Malformed> {};

TEST_P(WatchContract, EachKindOfViolationIsReportedWithItsReasonAndStatusThree) {
  const Malformed& c = GetParam();
  NatsServer server;
  auto watcher = startWatcher({"-nats", server.url(), "-view", "json", "-for", "1500ms"});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  ScriptedPublisher(server.url()).publish(c.subject, c.payload());
  std::optional<ExitStatus> status = watcher->wait(15s);
  ASSERT_TRUE(status && status->exited);

  std::vector<std::string> violations = jsonLinesOf(*watcher, "violation");
  std::string summary = summaryOf(*watcher);
  if (c.kind.empty()) {
    EXPECT_EQ(status->code, 0) << watcher->stdoutText();
    EXPECT_TRUE(violations.empty());
    EXPECT_NE(summary.find("\"records\":1,\"violations\":0"), std::string::npos) << summary;
    return;
  }
  EXPECT_EQ(status->code, 3);
  ASSERT_EQ(violations.size(), 1u) << watcher->stdoutText();
  EXPECT_NE(violations[0].find("\"kind\":\"" + c.kind + "\""), std::string::npos) << violations[0];
  EXPECT_NE(violations[0].find(c.reason), std::string::npos) << violations[0];
  EXPECT_NE(summary.find("\"violations\":1,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"reasons\":[\"нарушений контракта: 1\"]"), std::string::npos) << summary;
}

INSTANTIATE_TEST_SUITE_P(
    OnePerKind, WatchContract,
    ::testing::Values(
        Malformed{"", "korvo.metrics.pbx-01", soundPayload, ""},
        Malformed{"subject", "korvo.metrics.pbx.01", soundPayload,
                  R"(тема \"korvo.metrics.pbx.01\" не вида korvo.metrics.)"},
        Malformed{"json", "korvo.metrics.pbx-01", [] { return soundPayload().substr(0, 40); },
                  "не JSON: неверная строка"},
        Malformed{"members", "korvo.metrics.pbx-01",
                  [] { return replaced(soundPayload(), "\"ts\"", "\"time\""); },
                  R"(член 2 — \"time\", ожидался \"ts\")"},
        Malformed{"type", "korvo.metrics.pbx-01",
                  [] {
                    return replaced(soundPayload(), "\"active_calls\":57",
                                    "\"active_calls\":\"57\"");
                  },
                  R"(\"active_calls\" — не целое число (int64))"},
        Malformed{"node-id", "korvo.metrics.pbx-02", soundPayload,
                  R"(node_id \"pbx-01\" не совпадает с темой \"korvo.metrics.pbx-02\")"},
        Malformed{"status", "korvo.metrics.pbx-01",
                  [] { return replaced(soundPayload(), "\"ok\"", "\"up\""); }, R"(status \"up\")"},
        Malformed{"range", "korvo.metrics.pbx-01",
                  [] { return replaced(soundPayload(), "63.48213467290122", "150"); },
                  "idle_cpu 150 вне 0–100"},
        Malformed{"clock", "korvo.metrics.pbx-01",
                  [] { return replaced(soundPayload(), "\"ts\":1", "\"ts\":"); },
                  "ts расходится с часами наблюдателя на -"},
        Malformed{"canonical", "korvo.metrics.pbx-01",
                  [] { return replaced(soundPayload(), ",\"status\"", ", \"status\""); },
                  "не каноническая запись: с байта"}),
    [](const ::testing::TestParamInfo<Malformed>& info) {
      std::string name = info.param.kind.empty() ? "sound" : info.param.kind;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

std::vector<std::string> outputLines(const ChildProcess& p) {
  std::vector<std::string> lines;
  std::istringstream out(p.stdoutText());
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

// Ten thousand producers, each sending the same broken record every second:
// the lines view keeps to its twenty lines of violations a second through
// the first of them, past the 10 s after which the repeats of the pairs
// shown are told, and at the end, and says in one line a second how many
// it did not show. (Whether a repeat's line finds room before the next
// burst's first lines depends on the moment of the tick, so the count of
// repeat lines is the unit tests' to judge.)
TEST(WatchContractFlood, AFloodOfRepeatedViolationsOnManySubjectsNeverFloodsTheLines) {
  constexpr int kSubjects = 10000;
  constexpr int kRounds = 12;
  constexpr std::size_t kMostLinesASecond = 100;
  NatsServer server;
  auto watcher = startWatcher({"-nats", server.url(), "-view", "lines", "-for", "13s"});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  natsConnection* nc = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&nc, server.url().c_str()), NATS_OK);
  std::vector<std::string> subjects;
  for (int i = 0; i < kSubjects; ++i) subjects.push_back("korvo.metrics.x" + std::to_string(i));
  auto round = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r, round += 1s) {
    std::this_thread::sleep_until(round);  // the pace of the producers, one record a second
    for (const std::string& subject : subjects) {
      ASSERT_EQ(natsConnection_PublishString(nc, subject.c_str(), "junk"), NATS_OK);
    }
    ASSERT_EQ(natsConnection_FlushTimeout(nc, 5000), NATS_OK);
  }
  natsConnection_Destroy(nc);
  std::optional<ExitStatus> status = watcher->wait(30s);
  ASSERT_TRUE(status && status->exited) << watcher->stderrText();
  EXPECT_EQ(status->code, 3);

  std::map<std::string, std::size_t> linesPerSecond;  // by the stamp, to the second
  std::size_t shown = 0, notShown = 0;
  for (const std::string& line : outputLines(*watcher)) {
    if (!hasLogStamp(line)) continue;  // the summary's lines
    ++linesPerSecond[line.substr(0, 19)];
    if (line.find("; начало: ") != std::string::npos) ++shown;
    if (line.find("за секунду не показан") != std::string::npos) ++notShown;
  }
  ASSERT_FALSE(linesPerSecond.empty()) << watcher->stdoutText();
  for (const auto& [second, lines] : linesPerSecond) {
    EXPECT_LE(lines, kMostLinesASecond) << second;
  }
  EXPECT_GT(shown, 0u) << "the first violations are shown";
  EXPECT_GT(notShown, 0u) << "the violations past the budget are counted";
}

TEST(WatchRecords, OneLinePerMessageWithItsVerdictAndOnlyTheBrokenOnesWhenAsked) {
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> verdicts;
  };
  const Case cases[] = {
      {{},
       {"\"verdict\":\"ok\",\"payload\":{\"node_id\":\"pbx-01\"",
        "\"verdict\":\"json\",\"text\":\"не JSON: неверная строка\",\"payload\":\"{"}},
      {{"-records", "broken"}, {"\"verdict\":\"json\""}},
  };
  for (const Case& c : cases) {
    NatsServer server;
    std::vector<std::string> args{"-nats", server.url(), "-view", "records", "-for", "1500ms"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto watcher = startWatcher(args);
    ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
    ScriptedPublisher publisher(server.url());
    publisher.publish("korvo.metrics.pbx-01", soundPayload());
    publisher.publish("korvo.metrics.pbx-01", soundPayload().substr(0, 40));
    std::optional<ExitStatus> status = watcher->wait(15s);
    ASSERT_TRUE(status && status->exited);
    std::vector<std::string> lines = outputLines(*watcher);
    ASSERT_EQ(lines.size(), c.verdicts.size()) << watcher->stdoutText();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find("{\"time\":\"20"), 0u) << lines[i];
      EXPECT_NE(lines[i].find("Z\",\"subject\":\"korvo.metrics.pbx-01\","), std::string::npos)
          << lines[i];
      EXPECT_NE(lines[i].find(c.verdicts[i]), std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].back(), '}') << lines[i];
    }
    // Standard output holds the records alone; the summary goes to standard error.
    EXPECT_NE(watcher->stderrText().find("итог за "), std::string::npos) << watcher->stderrText();
    EXPECT_EQ(status->code, 3);
  }
}

TEST(WatchTerminal, TheTableShowsPbx03FlaggedOverloadDuringAnOverloadRun) {
  NatsServer server;
  auto emulator =
      startEmulator({"-scenario", "overload", "-nats", server.url(), "-interval", "200ms"});
  Tmux tmux;
  ASSERT_TRUE(tmux.start(
      "env LANG=C.UTF-8 TERM=screen " + std::string(WATCH_BINARY) + " -nats " + server.url(), 120,
      20));
  std::string shown;
  bool flagged = false;
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!flagged && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    shown = tmux.screen();
    std::size_t row = shown.find("\npbx-03 ");
    flagged = row != std::string::npos &&
              shown.substr(row, shown.find('\n', row + 1) - row).find("OVERLOAD") !=
                  std::string::npos;
  }
  EXPECT_TRUE(flagged) << shown;
  EXPECT_NE(shown.find("подключено"), std::string::npos) << shown;
  // pbx-03 is the worst node: its row comes first, under the column titles.
  std::size_t titles = shown.find("нода ");
  ASSERT_NE(titles, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(shown.find('\n', titles) + 1, 7), "pbx-03 ") << shown;
  emulator->signal(SIGINT);
  emulator->wait(10s);
}

}  // namespace
}  // namespace emu::testing

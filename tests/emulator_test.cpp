// The emulator as a user runs it: command line, start-up, the steady run
// against a real nats-server, and the orderly stop.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/emulator.h"
#include "tests/support/loopback.h"
#include "tests/support/nats_server.h"
#include "tests/support/usage_text.h"

namespace emu::testing {
namespace {

std::string usageText() { return documentedUsage(EMULATOR_BINARY); }

// A TCP listener that accepts connections and never says a word, like a
// server that hangs in its greeting; it also tells whether anyone called.
class SilentListener {
 public:
  SilentListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in addr = loopbackAddress(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  bool called() const {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }
  // Waits until a caller's connection is made and waits in the backlog,
  // left there so that the caller stays in its handshake.
  bool waitForCaller(std::chrono::milliseconds timeout) const {
    pollfd pending{fd_, POLLIN, 0};
    return poll(&pending, 1, static_cast<int>(timeout.count())) == 1;
  }

 private:
  int fd_;
  int port_ = 0;
};

TEST(EmulatorCommandLine, HelpAndMistakesEndBeforeAnyConnection) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // empty for help: usage alone
  };
  const Case cases[] = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"-interval"}, 2, "flag needs an argument: -interval"},
      {{"-interval", "5"}, 2, "invalid value \"5\" for flag -interval: parse error"},
      {{"-interval", "0s"},
       2,
       "invalid value \"0s\" for flag -interval: must be greater than zero"},
      {{"-interval=-1m"}, 2, "invalid value \"-1m\" for flag -interval: must be greater than zero"},
      {{"---x"}, 2, "bad flag syntax: ---x"},
  };
  for (const Case& c : cases) {
    SilentListener listener;
    std::vector<std::string> args = {"-nats", listener.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto p = startEmulator(args);
    std::optional<ExitStatus> status = p->wait(10s);
    std::string where = ::testing::PrintToString(c.args);
    ASSERT_TRUE(status && status->exited) << where;
    EXPECT_EQ(status->code, c.status) << where;
    std::string want = c.firstLine.empty() ? usageText() : c.firstLine + "\n" + usageText();
    EXPECT_EQ(p->stderrText(), want) << where;
    EXPECT_EQ(p->stdoutText(), "") << where;
    EXPECT_FALSE(listener.called()) << where << ": connected although it should not have";
  }
}

TEST(EmulatorStartup, NothingListeningIsFatalBeforeTheScenarioIsJudged) {
  int port = freeLoopbackPort();
  for (std::string scenario : {"normal", "chaos", "Normal"}) {
    auto p =
        startEmulator({"-scenario", scenario, "-nats", "nats://127.0.0.1:" + std::to_string(port)});
    std::optional<ExitStatus> status = p->wait(20s);
    ASSERT_TRUE(status && status->exited) << scenario;
    EXPECT_EQ(status->code, 1);
    std::vector<std::string> lines = p->stderrLines();
    ASSERT_EQ(lines.size(), 1u) << p->stderrText();
    EXPECT_TRUE(hasLogStamp(lines[0])) << lines[0];
    EXPECT_EQ(logMessage(lines[0]), "ошибка NATS: nats: no servers available for connection");
  }
}

TEST(EmulatorStartup, UnknownScenarioIsFatalOnceConnected) {
  NatsServer server;
  struct Case {
    std::vector<std::string> args;
    std::string name;
  };
  const Case cases[] = {
      {{"-scenario", "Normal"}, "Normal"},
      {{"-scenario", " normal"}, " normal"},
      {{"-scenario="}, ""},
      // The next argument is the value even when it looks like an option;
      // reading then stops at "5s".
      {{"-scenario", "-interval", "5s"}, "-interval"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-nats", server.url()});
    auto p = startEmulator(args);
    std::optional<ExitStatus> status = p->wait(10s);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 1);
    std::vector<std::string> lines = p->stderrLines();
    ASSERT_EQ(lines.size(), 1u) << p->stderrText();
    EXPECT_EQ(logMessage(lines[0]), "неизвестный сценарий: " + c.name);
  }
}

TEST(EmulatorStartup, InterruptDuringConnectEndsTheProcessAtOnce) {
  SilentListener listener;  // accepts, then never sends the server greeting
  auto p = startEmulator({"-nats", listener.url()});
  ASSERT_TRUE(listener.waitForCaller(5s)) << "the emulator never connected";
  p->signal(SIGINT);
  std::optional<ExitStatus> status = p->wait(1500ms);
  ASSERT_TRUE(status) << "still connecting after SIGINT";
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->signal, SIGINT);
  EXPECT_EQ(countContaining(p->stderrLines(), kStopLine), 0u);
}

class SteadyRun : public ::testing::Test {
 protected:
  NatsServer server_;
  Subscriber sub_{server_.url()};
};

TEST_F(SteadyRun, BannerStartLineAndFirstPassComeAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string interval;
  };
  const Case cases[] = {
      {{}, "5s"},
      {{"-interval", "90s"}, "1m30s"},
      {{"-interval=1m30s"}, "1m30s"},
      {{"--interval", "500ms"}, "500ms"},
      {{"-interval", "1h", "chaos", "-interval", "1s"}, "1h0m0s"},  // chaos stops reading
  };
  std::size_t received = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-nats", server_.url()});
    auto started = std::chrono::steady_clock::now();
    auto p = startEmulator(args);
    ASSERT_TRUE(sub_.waitForCount(received + 3, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms) << "first pass was not at once";
    ASSERT_TRUE(p->waitForLines("pbx-03", 1, 2s));
    p->signal(SIGINT);
    ASSERT_TRUE(p->wait(5s));
    received = sub_.messages().size();

    std::vector<std::string> lines = p->stderrLines();
    ASSERT_GE(lines.size(), 6u) << p->stderrText();
    for (const std::string& line : lines) EXPECT_TRUE(hasLogStamp(line)) << line;
    EXPECT_EQ(logMessage(lines[0]), "[emulator] сценарий=normal, нод=3, NATS=" + server_.url() +
                                        ", интервал=" + c.interval);
    EXPECT_EQ(logMessage(lines[1]), kStartLine);
    for (std::size_t i = 0; i < kNodes.size(); ++i) {
      std::optional<SentLine> line = parseSentLine(logMessage(lines[2 + i]));
      ASSERT_TRUE(line) << lines[2 + i];
      EXPECT_EQ(line->node, kNodes[i]);
    }
  }
}

TEST_F(SteadyRun, EveryLoggedRecordArrivesAsLoggedIncludingTheLastPass) {
  auto p = startEmulator({"-nats", server_.url(), "-interval", "20ms"});
  ASSERT_TRUE(sub_.waitForCount(60, 10s));
  p->signal(SIGINT);
  std::optional<ExitStatus> status = p->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 0);
  sub_.waitQuiet(300ms);

  std::vector<SentLine> lines = sentLines(*p);
  std::vector<Record> records = decodeAll(sub_.messages());
  ASSERT_EQ(records.size(), lines.size()) << "every record logged as sent reaches the server";

  const std::vector<std::string> keys = {"node_id",   "ts",       "status",   "active_calls",
                                         "max_calls", "idle_cpu", "load_avg", "call_failure_rate"};
  for (const std::string& node : kNodes) {
    std::vector<Record> mine = recordsOf(records, node);
    std::vector<SentLine> logged = linesOf(lines, node);
    ASSERT_EQ(mine.size(), logged.size()) << node;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      const Record& r = mine[i];
      EXPECT_EQ(r.subject, "korvo.metrics." + node);
      std::vector<std::string> got;
      for (const auto& member : r.members) got.push_back(member.first);
      EXPECT_EQ(got, keys) << r.payload;
      EXPECT_EQ(r.payload.find_first_of(" \n\t"), std::string::npos) << r.payload;
      EXPECT_EQ(r.status, "ok");
      EXPECT_EQ(r.maxCalls, 250);
      SentLine want = expectedLine(r);
      EXPECT_EQ(logged[i].calls, want.calls) << r.payload;
      EXPECT_EQ(logged[i].maxCalls, want.maxCalls);
      EXPECT_EQ(logged[i].idle, want.idle) << r.payload;
      EXPECT_EQ(logged[i].load, want.load) << r.payload;
      EXPECT_EQ(logged[i].fail, want.fail) << r.payload;
      EXPECT_EQ(logged[i].status, want.status);
    }
  }
  // The whole fleet is published on every pass, in fleet order.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].node, kNodes[i % 3]);
}

TEST_F(SteadyRun, StopSignalsGiveOneStopLineThenStatusZero) {
  const std::vector<int> cases[] = {
      {SIGINT}, {SIGTERM}, {SIGINT, SIGINT}, {SIGTERM, SIGINT, SIGTERM}};
  for (const std::vector<int>& signals : cases) {
    auto p = startEmulator({"-nats", server_.url(), "-interval", "50ms"});
    ASSERT_TRUE(p->waitForLines("pbx-03", 3, 5s));
    for (int sig : signals) p->signal(sig);
    std::optional<ExitStatus> status = p->wait(10s);
    ASSERT_TRUE(status && status->exited) << p->stderrText();
    EXPECT_EQ(status->code, 0);
    expectOneStopLineLast(*p);
  }
}

TEST_F(SteadyRun, LogMasksCredentialsInTheServerList) {
  NatsServer guarded("authorization { users = [ {user: alice, password: \"s3cret-pw\"} ] }");
  NatsServer tokened("authorization { token: \"t0k3n-value\" }");
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"nats://alice:s3cret-pw@127.0.0.1:" + std::to_string(guarded.port()),
       "nats://alice:xxxxx@127.0.0.1:" + std::to_string(guarded.port())},
      {"nats://t0k3n-value@127.0.0.1:" + std::to_string(tokened.port()),
       "nats://xxxxx@127.0.0.1:" + std::to_string(tokened.port())},
  };
  for (const Case& c : cases) {
    auto p = startEmulator({"-nats", c.url, "-interval", "1h"});
    ASSERT_TRUE(p->waitForLines("pbx-03", 1, 5s)) << p->stderrText();
    p->signal(SIGINT);
    ASSERT_TRUE(p->wait(5s)) << p->stderrText();
    std::string log = p->stderrText();
    EXPECT_NE(log.find("NATS=" + c.shown + ", интервал=1h0m0s"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << log;
    EXPECT_EQ(log.find("t0k3n-value"), std::string::npos) << log;
  }
}

TEST_F(SteadyRun, ServerListMayHoldBlanksEmptyEntriesAndASlash) {
  int dead = freeLoopbackPort();
  std::string list = " nats://127.0.0.1:" + std::to_string(server_.port()) +
                     "/ , ,  ,127.0.0.1:" + std::to_string(dead) + ",";
  auto p = startEmulator({"-nats", list, "-interval", "1h"});
  ASSERT_TRUE(sub_.waitForCount(3, 10s)) << p->stderrText();
  p->signal(SIGINT);
  std::optional<ExitStatus> status = p->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(p->stderrText().find("NATS=" + list + ", интервал="), std::string::npos)
      << "the banner shows the list as written";
}

}  // namespace
}  // namespace emu::testing

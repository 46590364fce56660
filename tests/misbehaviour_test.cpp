// The emulator when what surrounds it misbehaves: a server that greets and
// never answers, one that closes the connection for good with a fatal
// error, a standard error nobody reads or that is closed, and TLS that
// fails. Scripted servers play the faults no real server shows on demand.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nats/nats.h>

#include "tests/support/emulator.h"
#include "tests/support/figures.h"
#include "tests/support/loopback.h"
#include "tests/support/monitoring.h"
#include "tests/support/nats_server.h"
#include "tests/support/process_status.h"
#include "tests/support/scripted_nats_server.h"
#include "tests/support/wait.h"

namespace emu::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long millisSince(Clock::time_point from) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - from).count();
}

// Runs the emulator binary with its standard error redirected by the shell
// (`redirection` such as "2>&-"); standard output is still captured.
std::unique_ptr<ChildProcess> startWithRedirection(const std::string& redirection,
                                                   std::vector<std::string> args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection,
                                   EMULATOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(std::move(argv));
}

// 1. A server that greets and never answers the PING after CONNECT.

TEST(SilentServer, AtStartUpTheAttemptIsGivenUpAndTheNextServerTried) {
  struct Case {
    std::string name;
    bool goodServerToo;
  };
  const Case cases[] = {{"silent server only", false}, {"silent and good server", true}};
  for (const Case& c : cases) {
    // Servers are tried in random order: several starts meet the silent
    // one first.
    for (int start = 0; start < 3; ++start) {
      ScriptedNatsServer silent({Behaviour::kSilentAfterInfo});
      NatsServer good;
      std::string servers = silent.url() + (c.goodServerToo ? "," + good.url() : "");
      auto began = Clock::now();
      auto p = startEmulator({"-nats", servers, "-interval", "100ms"});
      if (c.goodServerToo) {
        ASSERT_TRUE(p->waitForLines("\u2192 pbx-03", 1, 6s)) << c.name << ": " << p->stderrText();
        report(c.name + ": first record ms", millisSince(began));
        stopAndExpectOrderlyEnd(*p, 10s);
      } else {
        std::optional<ExitStatus> status = p->wait(6s);
        ASSERT_TRUE(status) << c.name << ": the connect hung";
        EXPECT_TRUE(status->exited && status->code == 1);
        std::vector<std::string> messages = logMessages(*p);
        ASSERT_EQ(messages.size(), 1u) << p->stderrText();
        EXPECT_EQ(messages[0], "ошибка NATS: nats: timeout");
        report(c.name + ": gave up after ms", millisSince(began));
      }
      std::optional<milliseconds> heldOpen = silent.heldOpen(0);
      if (heldOpen) {
        EXPECT_GE(heldOpen->count(), 2000) << "given up before the connect timeout";
        EXPECT_LE(heldOpen->count(), 3500) << "held past the connect timeout and its margin";
      }
    }
  }
}

TEST(SilentServer, AtReconnectionTheRunGoesOnAndRecordsFlowOnceAServerAnswers) {
  // The first connection works and is lost; the next two greet and stay
  // silent; the fourth answers.
  ScriptedNatsServer server({Behaviour::kAnswer, Behaviour::kSilentAfterInfo,
                             Behaviour::kSilentAfterInfo, Behaviour::kAnswer});
  auto p = startEmulator({"-nats", server.url(), "-interval", "100ms"});
  ASSERT_TRUE(server.waitForRecords(6, 10s)) << p->stderrText();
  server.dropConnections();
  ASSERT_TRUE(server.waitForConnections(2, 10s));
  std::size_t linesAtSilence = p->stderrLines().size();

  // While the client waits for a PONG that never comes, ticks keep coming
  // and records are held.
  std::this_thread::sleep_for(2s);
  EXPECT_GE(p->stderrLines().size(), linesAtSilence + 3 * 15) << "the run loop stopped";

  ASSERT_TRUE(server.waitForClosed(1, 5s)) << "the silent handshake was never given up";
  ASSERT_TRUE(server.waitForConnections(4, 15s));
  std::size_t recordsBefore = server.records();
  ASSERT_TRUE(server.waitForRecords(recordsBefore + 30, 10s)) << "no records after the recovery";
  EXPECT_TRUE(server.heldOpen(2).has_value());
  report("silent reconnect attempt held ms", server.heldOpen(1)->count());
  long long took = stopAndExpectOrderlyEnd(*p, 10s);
  EXPECT_LT(took, 3000);
}

TEST(SilentServer, LateInAnOutageOfAnyLengthTheAttemptIsGivenUpAsSoonAsAtItsStart) {
  // The connection is lost; the server, on its way back, refuses some
  // attempts (about 2 s each), then greets once and stays silent, then
  // answers.
  for (std::size_t refused : {1u, 4u, 7u}) {
    std::vector<Behaviour> script{Behaviour::kAnswer};
    script.insert(script.end(), refused, Behaviour::kCloseAtOnce);
    script.push_back(Behaviour::kSilentAfterInfo);
    script.push_back(Behaviour::kAnswer);
    const std::size_t silent = refused + 1;
    std::string outage = "after " + std::to_string(refused) + " refused attempts";
    ScriptedNatsServer server(script);
    auto p = startEmulator({"-nats", server.url(), "-interval", "100ms"});
    ASSERT_TRUE(server.waitForRecords(6, 10s)) << p->stderrText();
    server.dropConnections();
    ASSERT_TRUE(server.waitForConnections(silent + 1, 30s)) << outage << ": no more attempts";
    ASSERT_TRUE(server.waitForClosed(silent, 5s))
        << outage << ": the silent handshake was never given up";
    long long held = server.heldOpen(silent)->count();
    report("silent attempt held ms " + outage, held);
    EXPECT_GE(held, 2200) << outage << ": given up before the connect timeout";
    EXPECT_LE(held, 2800) << outage << ": given up later than at the start of an outage";
    ASSERT_TRUE(server.waitForConnections(silent + 2, 10s)) << outage;
    std::size_t recordsBefore = server.records();
    EXPECT_TRUE(server.waitForRecords(recordsBefore + 10, 10s))
        << outage << ": no records after it";
    stopAndExpectOrderlyEnd(*p, 10s);
  }
}

// What the watchdog is there for: this client version, left to itself,
// never gives up a server that greets and then stays silent. The day a
// version of the client does, this test fails, and the watchdog can go.
TEST(SilentServer, TheBareClientWaitsForItForGood) {
  ScriptedNatsServer silent({Behaviour::kSilentAfterInfo});
  std::promise<natsStatus> connected;
  std::future<natsStatus> result = connected.get_future();
  std::thread client([&] {
    natsConnection* nc = nullptr;
    natsStatus s = natsConnection_ConnectTo(&nc, silent.url().c_str());
    natsConnection_Destroy(nc);
    connected.set_value(s);
  });
  bool gaveUp = result.wait_for(5500ms) == std::future_status::ready;
  // The server goes: the client's read fails and the connect returns.
  silent.dropConnections();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  natsStatus status = result.get();
  client.join();
  EXPECT_FALSE(gaveUp) << "the bare client gave the silent server up on its own (status " << status
                       << "): the handshake watchdog is no longer needed";
  EXPECT_NE(status, NATS_OK);
}

TEST(SilentServer, AStopDuringTheSilentHandshakeEndsTheRunInTime) {
  ScriptedNatsServer server({Behaviour::kAnswer, Behaviour::kSilentAfterInfo});
  auto p = startEmulator({"-nats", server.url(), "-interval", "50ms"});
  ASSERT_TRUE(server.waitForRecords(6, 10s)) << p->stderrText();
  server.dropConnections();
  ASSERT_TRUE(server.waitForConnections(2, 10s));
  std::this_thread::sleep_for(1s);
  long long took = stopAndExpectOrderlyEnd(*p, 10s, AfterStop::kUnsentCount);
  EXPECT_LT(took, 3000);
  report("stop during a silent handshake ms", took);
}

TEST(ServerAway, TheClientThreadWaitsInsteadOfSpinning) {
  // While no server is there, the record at the front of the held ones is
  // refused again and again; the thread that sends them must wait between
  // tries, not try again at every record held meanwhile.
  NatsServer server;
  auto p = startEmulator({"-nats", server.url(), "-interval", "1ms"});
  ASSERT_TRUE(p->waitForLines("\u2192 pbx-03", 30, 10s)) << p->stderrText();
  server.kill();
  std::this_thread::sleep_for(1s);
  milliseconds before = cpuTime(p->pid());
  std::this_thread::sleep_for(3s);
  milliseconds used = cpuTime(p->pid()) - before;
  report("cpu ms over 3 s without a server", used.count());
  // A spinning thread takes a core to itself: about 3000 ms here.
  EXPECT_LT(used.count(), 1000);
  stopAndExpectOrderlyEnd(*p, 10s, AfterStop::kUnsentCount);
}

// 2. A standard error nobody reads.

TEST(BlockedStandardError, AStopEndsTheRunAlthoughNobodyReads) {
  NatsServer server;
  std::filesystem::path fifo = std::filesystem::temp_directory_path() /
                               ("emulator-stderr-" + std::to_string(getpid()));
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and never read: the pipe fills and writes block.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto p = startWithRedirection("2>" + fifo.string(), {"-nats", server.url(), "-interval", "1ms"});
  // The pipe is full once less than one write's worth of it is free (the
  // log writes at most PIPE_BUF at a time into a pipe): its next line
  // blocks, and the first pass, after the stop handler, is long logged.
  int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, PIPE_BUF);
  auto full = [&] {
    int held = 0;
    return ioctl(reader, FIONREAD, &held) == 0 && held > capacity - PIPE_BUF;
  };
  ASSERT_TRUE(waitUntil(full, 10s)) << "the log never filled the pipe";
  auto signalled = Clock::now();
  p->signal(SIGTERM);
  std::optional<ExitStatus> status = p->wait(10s);
  long long took = millisSince(signalled);
  ASSERT_TRUE(status) << "the stop waited for the reader";
  EXPECT_TRUE(status->exited && status->code == 0);
  EXPECT_LT(took, 3000);
  report("stop with a blocked standard error ms", took);
  close(reader);
  std::filesystem::remove(fifo);
}

// 3. A standard stream closed at start.

TEST(ClosedStandardError, RecordsStillReachTheServerIntact) {
  NatsServer server;
  Subscriber sub(server.url());
  auto p = startWithRedirection("2>&-", {"-nats", server.url(), "-interval", "50ms"});
  ASSERT_TRUE(sub.waitForCount(30, 10s)) << "the records did not reach the server";
  for (const Record& r : decodeAll(sub.messages())) {
    EXPECT_EQ(r.members.size(), 8u) << r.payload;
  }
  p->signal(SIGTERM);
  std::optional<ExitStatus> status = p->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 0);
}

// 4. A fatal error from the server.

TEST(FatalServerError, IsShownOnceAndANewConnectionCarriesTheRecords) {
  ScriptedNatsServer server({Behaviour::kFatalAfterRecords, Behaviour::kAnswer}, 5);
  auto p = startEmulator({"-nats", server.url(), "-interval", "100ms"});
  ASSERT_TRUE(server.waitForConnections(2, 10s)) << "no new connection after the fatal error";
  std::size_t recordsBefore = server.records();
  ASSERT_TRUE(server.waitForRecords(recordsBefore + 15, 10s)) << "no records on the new connection";
  std::vector<std::string> lines = p->stderrLines();
  EXPECT_EQ(countContaining(lines, "nats: Unknown Protocol Operation on connection [1]"), 1u)
      << p->stderrText();
  EXPECT_EQ(countContaining(lines, "ошибка публикации"), 0u) << "records were refused";
  stopAndExpectOrderlyEnd(*p, 10s);
}

// 5. What the log and the server say about the connection.

// A certificate authority and a server certificate for `commonName`.
struct TestCertificates {
  std::filesystem::path dir;
  std::filesystem::path ca() const { return dir / "ca.pem"; }
  std::filesystem::path cert() const { return dir / "server.pem"; }
  std::filesystem::path key() const { return dir / "server.key"; }
};

TestCertificates makeCertificates(const std::string& commonName) {
  TestCertificates certs{std::filesystem::temp_directory_path() /
                         ("emulator-tls-" + std::to_string(getpid()))};
  std::filesystem::create_directories(certs.dir);
  std::string d = certs.dir.string();
  std::string script =
      "cd '" + d +
      "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=emulator-test-ca && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=" +
      commonName +
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2";
  EXPECT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
  return certs;
}

TEST(TLSFailure, TheLogSaysWhy) {
  TestCertificates certs = makeCertificates("otherhost");
  NatsServer server("tls {\n  cert_file: \"" + certs.cert().string() + "\"\n  key_file: \"" +
                    certs.key().string() + "\"\n}\n");
  std::string url = "tls://localhost:" + std::to_string(server.port());
  struct Case {
    std::string name;
    std::vector<std::string> environment;
    std::string reason;
  };
  const Case cases[] = {
      {"untrusted authority", {}, "ssl error: unable to get local issuer certificate"},
      {"trusted authority, other host",
       {"SSL_CERT_FILE=" + certs.ca().string()},
       "ssl error: hostname mismatch"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    argv.insert(argv.end(), {EMULATOR_BINARY, "-nats", url});
    ChildProcess p(argv);
    std::optional<ExitStatus> status = p.wait(10s);
    ASSERT_TRUE(status && status->exited) << c.name;
    EXPECT_EQ(status->code, 1) << c.name;
    std::vector<std::string> messages = logMessages(p);
    ASSERT_EQ(messages.size(), 1u) << p.stderrText();
    EXPECT_EQ(messages[0].rfind("ошибка NATS: nats: " + c.reason, 0), 0u)
        << c.name << ": " << messages[0];
  }
  std::filesystem::remove_all(certs.dir);
}

TEST(ConnectionName, TheServerShowsTheEmulatorByName) {
  int monitorPort = freeLoopbackPort();
  NatsServer server("http: 127.0.0.1:" + std::to_string(monitorPort) + "\n");
  auto p = startEmulator({"-nats", server.url(), "-interval", "100ms"});
  ASSERT_TRUE(p->waitForLines("\u2192 pbx-03", 1, 10s));
  EXPECT_NE(monitor(monitorPort, "/connz").find("\"name\": \"emulator\""), std::string::npos);
  stopAndExpectOrderlyEnd(*p, 10s);
}

}  // namespace
}  // namespace emu::testing

// The emulator when things go wrong around it: its server killed and back,
// the reconnect buffer full, the cluster member it uses lost, a server that
// refuses one subject or takes smaller payloads when it is back, storms of
// stop signals, a server that stops reading, and a stop while no server is
// there. Every test drives real nats-server processes; where the network
// decides the counts, the test bounds them widely and prints the figures it
// saw.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/support/cluster.h"
#include "tests/support/emulator.h"
#include "tests/support/figures.h"
#include "tests/support/loopback.h"
#include "tests/support/monitoring.h"
#include "tests/support/nats_server.h"
#include "tests/support/process_status.h"
#include "tests/support/record_lines.h"
#include "tests/support/stderr_watch.h"
#include "tests/support/wait.h"

namespace emu::testing {
namespace {

using std::chrono::milliseconds;

const std::string kBufferFull = "nats: outbound buffer limit exceeded";

// 1. Server lost and back.

TEST(ReliabilityServerLoss, RecordsLoggedAfterTheLossArriveOnceTheServerIsBack) {
  // The members keep their peers' client addresses to themselves, so the
  // emulator knows only its own server and has to wait for it.
  Cluster cluster(2, "no_advertise: true");
  ASSERT_TRUE(cluster.waitFormed(15s));
  NatsServer& pinned = cluster.server(0);
  const int pinnedMonitor = cluster.monitorPort(0);
  Subscriber sub(cluster.server(1).url());
  ASSERT_TRUE(waitUntil([&] { return routesCarry(pinnedMonitor, kAllRecords); }, 10s));

  const milliseconds period = 100ms;
  auto p = startEmulator({"-nats", pinned.url(), "-interval", "100ms"});
  ASSERT_TRUE(sub.waitForCount(9, 10s)) << p->stderrText();

  pinned.kill();
  auto killed = Clock::now();
  std::size_t sentAtKill = sentLines(*p).size();
  std::this_thread::sleep_for(period);
  // Records logged up to here may have been on their way when the server
  // died; everything after must survive in the reconnect buffer.
  std::vector<SentLine> mayBeLost = sentLines(*p);

  // The restarted server has to know of the subscriber on its peer before
  // the emulator is back, or the buffered records would reach a server with
  // no one to hand them to. The client retries once every 2 s: answering one
  // attempt leaves 2 s to bring the server and its route back.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(answerOneCallAndHangUp(pinned.port(), 5s)) << "no reconnect attempt";
  pinned.start();
  ASSERT_TRUE(waitUntil([&] { return routesCarry(pinnedMonitor, kAllRecords); }, 1500ms));
  ASSERT_EQ(publishersOn(pinnedMonitor), 0) << "the emulator was back before the route";
  ASSERT_TRUE(waitUntil([&] { return publishersOn(pinnedMonitor) == 1; }, 10s))
      << "the emulator did not reconnect";
  auto reconnected = Clock::now();
  std::size_t sentDuringOutage = sentLines(*p).size() - sentAtKill;
  EXPECT_EQ(countContaining(p->stderrLines(), kRefusalPrefix), 0u) << "the client refused a record";

  ASSERT_TRUE(p->waitForLines("\u2192 pbx-03", sentCount(*p, "pbx-03") + 5, 5s));
  stopAndExpectOrderlyEnd(*p, 10s);
  sub.waitQuiet(500ms);

  long long outage = millisBetween(killed, reconnected);
  EXPECT_GE(sentDuringOutage, static_cast<std::size_t>(outage / period.count()))
      << "the ticks and their success lines went on while the server was away";

  std::vector<SentLine> logged = sentLines(*p);
  std::vector<Record> received = decodeAll(sub.messages());
  for (const std::string& node : kNodes) {
    std::vector<SentLine> mine = linesOf(logged, node);
    std::vector<Record> got = recordsOf(received, node);
    Alignment a = align(mine, got);
    EXPECT_EQ(a.start, 0u) << node << ": the first records did not arrive";
    EXPECT_EQ(a.head + a.tail, got.size()) << node << ": records out of order or never logged";
    EXPECT_TRUE(a.lost() == 0 || a.holeTo <= linesOf(mayBeLost, node).size())
        << node << ": a record logged after the loss was noticed never arrived";
  }
  report("outage_ms", outage);
  report("sent_during_outage", sentDuringOutage);
  report("sent", logged.size());
  report("received", received.size());
  report("lost_in_flight", logged.size() - received.size());
}

// 2. Reconnect buffer full.

TEST(ReliabilityBufferFull, RefusalsOnceEightMebibytesAreHeldThenSuccessAgain) {
  NatsServer server;
  Subscriber sub(server.url());
  auto p = startEmulator({"-nats", server.url(), "-interval", "100us"});
  ASSERT_TRUE(sub.waitForCount(300, 10s)) << "no flood";
  double payloadBytes = 0;
  std::vector<Message> early = sub.messages();
  for (const Message& m : early) payloadBytes += static_cast<double>(m.payload.size());
  payloadBytes /= static_cast<double>(early.size());

  server.kill();
  std::size_t killedAt = writtenSoFar(*p);
  std::optional<std::size_t> firstFull = waitForTextAfter(*p, kBufferFull, killedAt, 30s);
  ASSERT_TRUE(firstFull) << "the buffer never filled";
  // The ticks go on while everything is refused.
  ASSERT_TRUE(waitForTextAfter(*p, kBufferFull, *firstFull + 200000, 10s));
  long long rssFull = statusKiB(p->pid(), "VmRSS");

  server.start();
  std::size_t restartedAt = writtenSoFar(*p);
  ASSERT_TRUE(waitForTextAfter(*p, "\u2192 pbx-", restartedAt, 10s)) << "no success after return";
  std::size_t receivedBefore = sub.messages().size();
  EXPECT_TRUE(sub.waitForCount(receivedBefore + 30, 10s)) << "no records after the return";
  long long peak = statusKiB(p->pid(), "VmHWM");
  stopAndExpectOrderlyEnd(*p, 10s);

  std::string text = p->stderrText();
  std::size_t fullFrom = text.rfind('\n', *firstFull) + 1;  // the first refusal's line
  std::size_t heldLines = 0, otherRefusals = 0, fullRefusals = 0, sentWhileFull = 0;
  std::size_t recordLines = 0, outOfOrder = 0, sentAfterReturn = 0;
  for (const Line& line : linesWithOffsets(text)) {
    std::string message = logMessage(line.text);
    std::string node = recordLineNode(message);
    if (node.empty()) continue;
    outOfOrder += node != kNodes[recordLines++ % kNodes.size()];
    bool sent = parseSentLine(message).has_value();
    bool full = message == kRefusalPrefix + node + ": " + kBufferFull;
    if (line.at >= killedAt && line.at < fullFrom) {
      heldLines += sent;
      otherRefusals += !sent;
    } else if (line.at >= fullFrom && line.at < restartedAt) {
      fullRefusals += full;
      sentWhileFull += !full;
    } else if (line.at >= restartedAt) {
      sentAfterReturn += sent;
    }
  }
  EXPECT_EQ(outOfOrder, 0u) << "each pass logs pbx-01, pbx-02, pbx-03 in this order";
  EXPECT_EQ(sentWhileFull, 0u) << "a record was taken or refused otherwise while full";
  EXPECT_GE(fullRefusals, 1000u);
  EXPECT_GT(sentAfterReturn, 0u);
  // Each held record is "PUB <subject> <size>\r\n<payload>\r\n".
  double heldMiB = static_cast<double>(heldLines) * (33 + payloadBytes) / (1 << 20);
  EXPECT_GT(heldMiB, 7.0);
  EXPECT_LT(heldMiB, 9.5);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // A sanitizer's shadow memory and quarantine, several times what the
  // program itself touches, are counted in its resident size: the bound
  // holds only without one.
  EXPECT_LT(std::max(rssFull, peak), 64 * 1024) << "KiB";
#endif

  report("records_held_before_first_refusal", heldLines);
  report("estimated_held_MiB", heldMiB);
  report("other_refusals_before_full", otherRefusals);
  report("buffer_full_refusals", fullRefusals);
  report("sent_after_return", sentAfterReturn);
  report("VmRSS_while_full_KiB", rssFull);
  report("VmHWM_KiB", peak);
}

// 3. Cluster failover.

TEST(ReliabilityFailover, RecordsKeepComingWhenTheMemberInUseDies) {
  Cluster cluster(3);
  ASSERT_TRUE(cluster.waitFormed(15s));
  auto port = [&](std::size_t i) { return std::to_string(cluster.server(i).port()); };
  std::string list = " nats://127.0.0.1:" + port(0) + "/ , nats://127.0.0.1:" + port(1) +
                     ",nats://127.0.0.1:" + port(2) + " ";
  auto p = startEmulator({"-nats", list, "-interval", "50ms"});
  ASSERT_TRUE(p->waitForLines("\u2192 pbx-03", 1, 10s)) << p->stderrText();

  std::optional<std::size_t> inUse = cluster.memberWithThePublisher();
  ASSERT_TRUE(inUse) << "cannot tell which member the emulator uses";
  std::size_t watched = (*inUse + 1) % cluster.size();
  Subscriber sub(cluster.server(watched).url());
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    if (i == watched) continue;
    ASSERT_TRUE(waitUntil([&] { return routesCarry(cluster.monitorPort(i), kAllRecords); }, 10s));
  }
  ASSERT_TRUE(sub.waitForCount(30, 10s));

  std::size_t beforeKill = sub.messages().size();
  cluster.server(*inUse).kill();
  ASSERT_TRUE(sub.waitForCount(beforeKill + 60, 15s)) << "records stopped after the failover";
  std::optional<std::size_t> nowUsing = cluster.memberWithThePublisher();
  stopAndExpectOrderlyEnd(*p, 10s);
  sub.waitQuiet(300ms);
  EXPECT_EQ(countContaining(p->stderrLines(), kRefusalPrefix), 0u);

  std::vector<Message> messages = sub.messages();
  Clock::duration largestGap{};
  for (std::size_t i = beforeKill; i < messages.size(); ++i) {
    largestGap = std::max(largestGap, messages[i].arrived - messages[i - 1].arrived);
  }
  EXPECT_LT(largestGap, 8s) << "a gap longer than a few reconnect waits";

  std::vector<SentLine> logged = sentLines(*p);
  std::vector<Record> received = decodeAll(messages);
  std::size_t unseen = 0;
  for (const std::string& node : kNodes) {
    std::vector<SentLine> mine = linesOf(logged, node);
    std::vector<Record> got = recordsOf(received, node);
    Alignment a = align(mine, got);
    EXPECT_EQ(a.head + a.tail, got.size()) << node << ": records out of order or never logged";
    unseen += mine.size() - a.start;
  }
  report("killed_member", *inUse);
  report("member_after_failover", nowUsing ? std::to_string(*nowUsing) : "unknown");
  report("largest_gap_ms", millisBetween(Clock::time_point{}, Clock::time_point{} + largestGap));
  report("sent_since_subscriber", unseen);
  report("received", received.size());
  report("lost_in_flight", unseen - received.size());
}

// 4. Server-reported errors.

TEST(ReliabilityServerErrors, ADeniedSubjectIsReportedByTheClientAndTheOthersGoOn) {
  int monitorPort = freeLoopbackPort();
  NatsServer server("http: 127.0.0.1:" + std::to_string(monitorPort) +
                    "\nauthorization { users = [\n"
                    "  {user: emulator, password: pw,\n"
                    "   permissions: {publish: {deny: [\"korvo.metrics.pbx-02\"]}}}\n"
                    "  {user: watcher, password: pw}\n"
                    "] }");
  std::string address = "127.0.0.1:" + std::to_string(server.port());
  Subscriber sub("nats://watcher:pw@" + address);
  auto p = startEmulator({"-nats", "nats://emulator:pw@" + address, "-interval", "50ms"});
  ASSERT_TRUE(p->waitForLines("Permissions Violation", 3, 10s)) << p->stderrText();
  long long connection = connectionNumberOf(monitorPort, "emulator");
  ASSERT_GE(connection, 0);
  ASSERT_TRUE(p->waitForLines("Permissions Violation", 15, 10s)) << "the run did not go on";
  stopAndExpectOrderlyEnd(*p, 10s);
  sub.waitQuiet(300ms);

  const std::regex violation(
      R"(^nats: Permissions Violation for Publish to "korvo\.metrics\.pbx-02" on connection \[(\d+)\]$)");
  std::size_t violations = 0;
  for (const std::string& line : p->stderrLines()) {
    if (hasLogStamp(line)) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, violation)) << line;
    EXPECT_EQ(std::stoll(m[1]), connection);
    ++violations;
  }
  std::vector<SentLine> logged = sentLines(*p);
  std::vector<Record> received = decodeAll(sub.messages());
  EXPECT_EQ(recordsOf(received, "pbx-01").size(), linesOf(logged, "pbx-01").size());
  EXPECT_EQ(recordsOf(received, "pbx-03").size(), linesOf(logged, "pbx-03").size());
  EXPECT_EQ(recordsOf(received, "pbx-02").size(), 0u);
  std::size_t denied = linesOf(logged, "pbx-02").size();
  EXPECT_GE(violations, 15u);
  EXPECT_LE(violations, denied) << "at most one report per denied record";
  report("pbx02_logged", denied);
  report("violations_reported", violations);
  report("pbx01_pbx03_received",
         recordsOf(received, "pbx-01").size() + recordsOf(received, "pbx-03").size());
}

// A record held while the server was away and refused by the client once it
// is back, because the new server takes smaller payloads: its refusal line,
// logged from the client's thread, names the node the record is about.
TEST(ReliabilityServerErrors, HeldRecordsTooLargeForTheReturningServerAreReportedByNode) {
  std::vector<int> ports = distinctFreePorts(2);
  const int port = ports[0], monitorPort = ports[1];
  auto before = std::make_unique<NatsServer>("", port);
  // A long period: the pass held while the server is away is the only
  // one between the loss and the return.
  auto p = startEmulator({"-nats", before->url(), "-interval", "4s"});
  ASSERT_TRUE(waitUntil([&] { return sentLines(*p).size() >= 3; }, 10s)) << p->stderrText();
  before->kill();
  ASSERT_TRUE(waitUntil([&] { return sentLines(*p).size() >= 6; }, 10s)) << "no pass held";
  std::size_t heldAt = writtenSoFar(*p);

  NatsServer smaller("http: 127.0.0.1:" + std::to_string(monitorPort) + "\nmax_payload: 100\n",
                     port);
  ASSERT_TRUE(waitUntil([&] { return publishersOn(monitorPort) == 1; }, 10s))
      << "the emulator did not come back";
  // The held records go to the client as soon as it is back, well before
  // the next pass.
  std::vector<std::string> refusals;  // the refusal lines since the held pass
  auto refusedHeldPass = [&] {
    refusals.clear();
    for (const Line& line : linesWithOffsets(p->stderrText())) {
      std::string message = logMessage(line.text);
      if (line.at >= heldAt && message.starts_with(kRefusalPrefix)) refusals.push_back(message);
    }
    return refusals.size() >= kNodes.size();
  };
  ASSERT_TRUE(waitUntil(refusedHeldPass, 2s)) << p->stderrText();
  for (std::size_t i = 0; i < kNodes.size(); ++i) {
    EXPECT_EQ(refusals[i], kRefusalPrefix + kNodes[i] + ": nats: maximum payload exceeded");
  }
  stopAndExpectOrderlyEnd(*p, 10s);
}

// 5. Signals.

void sendStopBurst(const ChildProcess& p) {
  for (int i = 0; i < 100; ++i) p.signal(i % 2 == 0 ? SIGINT : SIGTERM);
}

TEST(ReliabilitySignals, ABurstOfStopSignalsStopsOnceAndLosesNothing) {
  // For the burst during the close the server is frozen first, so that the
  // close waits for it; it resumes after the burst, and the close must still
  // hand everything over.
  struct Case {
    std::string when;
    bool duringTheClose;
  };
  const Case cases[] = {{"during the run", false}, {"during the close", true}};
  for (const Case& c : cases) {
    NatsServer server;
    Subscriber sub(server.url());
    auto p = startEmulator({"-nats", server.url(), "-interval", "1ms"});
    ASSERT_TRUE(sub.waitForCount(300, 10s)) << c.when;
    // The stops are for the run loop; a client thread that took one would
    // see its wait on the socket cut short and drop the connection.
    EXPECT_EQ(threadsOpenToStopSignals(p->pid()), std::vector<std::string>{}) << c.when;
    auto signalled = Clock::now();
    if (c.duringTheClose) {
      server.freeze();
      p->signal(SIGINT);
      ASSERT_TRUE(p->waitForLines(kStopLine, 1, 5s)) << c.when;
    }
    sendStopBurst(*p);
    if (c.duringTheClose) {
      ASSERT_FALSE(p->wait(0ms)) << "the close was over before the burst";
      server.thaw();
    }
    std::optional<ExitStatus> status = p->wait(15s);
    long long took = millisBetween(signalled, Clock::now());
    ASSERT_TRUE(status) << c.when;
    EXPECT_TRUE(status->exited && status->code == 0) << c.when;
    expectOneStopLineLast(*p);
    sub.waitQuiet(300ms);
    std::size_t sent = sentLines(*p).size();
    EXPECT_EQ(sub.messages().size(), sent) << c.when << ": records logged as sent went missing";
    report("sent " + c.when, sent);
    report("received " + c.when, sub.messages().size());
    report("stop_ms " + c.when, took);
  }
}

TEST(ReliabilitySignals, AServerHangingUpMidWriteNeitherKillsNorHangsTheEmulator) {
  NatsServer server;
  Subscriber sub(server.url());
  auto p = startEmulator({"-nats", server.url(), "-interval", "100us"});
  std::vector<std::size_t> threads;
  for (int round = 0; round < 5; ++round) {
    // Records reaching the server show the emulator connected and writing;
    // after a return it is writing out what it held meanwhile, and the kill
    // cuts that short.
    ASSERT_TRUE(sub.waitForCount(sub.messages().size() + 3000, 15s))
        << "no flood in round " << round;
    threads.push_back(threadCount(p->pid()));
    server.kill();
    std::this_thread::sleep_for(300ms);
    std::optional<ExitStatus> early = p->wait(0ms);
    ASSERT_FALSE(early) << "ended by signal " << early->signal << " in round " << round;
    server.start();
  }
  // Each reconnection must leave the client's threads as it found them.
  auto [fewest, most] = std::minmax_element(threads.begin(), threads.end());
  EXPECT_LE(*most - *fewest, 1u) << "threads leak with the reconnections";
  // The last server was just started again: the records held meanwhile may
  // still be held at the stop, and are counted.
  long long took = stopAndExpectOrderlyEnd(*p, 10s, AfterStop::kUnsentCount);
  report("threads_per_round", ::testing::PrintToString(threads));
  report("stop_ms", took);
}

// 6. Stalled server.

// Starts a flood of records and stops the server from reading; returns once
// the emulator refuses records because 8 MiB are held, or null.
std::unique_ptr<ChildProcess> floodIntoAFrozenServer(NatsServer& server,
                                                     Clock::time_point& frozenAt) {
  auto p = startEmulator({"-nats", server.url(), "-interval", "100us"});
  if (!p->waitForLines("\u2192 pbx-03", 300, 10s)) return nullptr;
  std::size_t before = writtenSoFar(*p);
  server.freeze();
  frozenAt = Clock::now();
  if (!waitForTextAfter(*p, kBufferFull, before, 30s)) return nullptr;
  report("freeze_to_first_refusal_ms", millisBetween(frozenAt, Clock::now()));
  return p;
}

TEST(ReliabilityStalledServer, AStopDuringAStallEndsTheRunInBoundedTime) {
  // The client first blocks in a write to the frozen server until its 5 s
  // write deadline, then takes the connection as lost, and its reconnect
  // attempts find a server that accepts and never greets. In neither state
  // may the run loop wait on it, nor the close outlast its deadline.
  struct Case {
    std::string stall;
    milliseconds afterFreeze;
  };
  const Case cases[] = {{"in the blocked write", 0ms}, {"in a reconnect attempt", 7s}};
  for (const Case& c : cases) {
    NatsServer server;
    Clock::time_point frozenAt;
    auto p = floodIntoAFrozenServer(server, frozenAt);
    ASSERT_TRUE(p) << "records were never refused while the server was frozen";
    std::this_thread::sleep_until(frozenAt + c.afterFreeze);
    EXPECT_LT(longestSilence(*p, 1s), 500ms) << "the run loop waited on the client " << c.stall;
    long long took = stopAndExpectOrderlyEnd(*p, 20s, AfterStop::kUnsentCount);
    EXPECT_LT(took, 3000) << c.stall;
    report("stop_ms " + c.stall, took);
  }
}

TEST(ReliabilityStalledServer, RecordsFlowAgainAfterTheServerResumes) {
  NatsServer server;
  Subscriber sub(server.url());
  Clock::time_point frozenAt;
  auto p = floodIntoAFrozenServer(server, frozenAt);
  ASSERT_TRUE(p) << "records were never refused while the server was frozen";
  // Past the write deadline: the client reconnects against a server that
  // does not answer, and the loop still goes on.
  std::this_thread::sleep_until(frozenAt + 6s);
  milliseconds longestFrozen = longestSilence(*p, 3s);
  EXPECT_LT(longestFrozen, 500ms);

  std::size_t receivedBefore = sub.messages().size();
  server.thaw();
  std::size_t thawedAt = writtenSoFar(*p);
  EXPECT_TRUE(sub.waitForCount(receivedBefore + 300, 20s)) << "no records after the server resumed";
  std::optional<std::size_t> sentAgain = waitForTextAfter(*p, "\u2192 pbx-03", thawedAt, 10s);
  ASSERT_TRUE(sentAgain);
  EXPECT_TRUE(waitForTextAfter(*p, "\u2192 pbx-03", *sentAgain + 1, 10s));
  long long took = stopAndExpectOrderlyEnd(*p, 20s);
  report("longest_silence_while_frozen_ms", longestFrozen.count());
  report("stop_after_resume_ms", took);
}

// 7. Stop while disconnected.

// Kills the server and returns the moment it is dead, before it is reaped,
// so that what follows comes while the client is just noticing the loss.
bool killAndWaitForDeath(const NatsServer& server) {
  ::kill(server.pid(), SIGKILL);
  auto deadline = Clock::now() + 10s;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(server.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == server.pid()) {
      return true;
    }
    if (Clock::now() >= deadline) return false;
  }
}

TEST(ReliabilityStopWhileDisconnected, TheCloseDoesNotWaitForADeadServer) {
  // Stops as the client notices the loss and starts reconnecting (five
  // times, since that moment is a race), in its 2 s sleep, and around its
  // first attempt.
  const milliseconds downFor[] = {0ms, 0ms, 0ms, 0ms, 0ms, 200ms, 2050ms};
  for (std::size_t round = 0; round < std::size(downFor); ++round) {
    NatsServer server;
    auto p = startEmulator({"-nats", server.url(), "-interval", "50ms"});
    ASSERT_TRUE(p->waitForLines("\u2192 pbx-03", 3, 10s));
    ASSERT_TRUE(killAndWaitForDeath(server));
    std::this_thread::sleep_for(downFor[round]);
    long long took = stopAndExpectOrderlyEnd(*p, 10s, AfterStop::kUnsentCount);
    std::string when = "round " + std::to_string(round) + ", down for " +
                       std::to_string(downFor[round].count()) + " ms";
    EXPECT_LT(took, 1000) << when;
    report("stop_ms " + when, took);
    server.kill();
  }
}

// 8. Records lost at the stop.

// The count of records the close could not write out, from the line after
// the stop line; none when there is no such line.
std::optional<std::size_t> unsentReported(const ChildProcess& p) {
  std::vector<std::string> lines = p.stderrLines();
  if (lines.empty()) return std::nullopt;
  return unsentAtStop(logMessage(lines.back()));
}

TEST(ReliabilityStopLosses, RecordsLoggedAsSentThatTheCloseCouldNotWriteOutAreCounted) {
  // A flood into a server that is up, frozen or dead at the stop. The count
  // is of every record the server never confirmed, so it is what may have
  // been lost, at most (some of those may still have been read): it is held
  // against the records the subscriber never got once the server reads
  // again; when records may be lost, it must be given, and only then.
  enum class AtStop { kUp, kFrozen, kDead };
  struct Case {
    std::string server;
    AtStop atStop;
  };
  const Case cases[] = {{"up", AtStop::kUp}, {"frozen", AtStop::kFrozen}, {"dead", AtStop::kDead}};
  for (const Case& c : cases) {
    NatsServer server;
    Subscriber sub(server.url());
    auto p = startEmulator({"-nats", server.url(), "-interval", "100us"});
    ASSERT_TRUE(sub.waitForCount(3000, 10s)) << c.server;
    // Records logged as sent from here on are held by the emulator: the
    // client refuses them or is stuck.
    std::size_t heldFrom = 0;
    if (c.atStop == AtStop::kFrozen) {
      std::size_t before = writtenSoFar(*p);
      server.freeze();
      ASSERT_TRUE(waitForTextAfter(*p, kBufferFull, before, 30s)) << "8 MiB were never held";
    } else if (c.atStop == AtStop::kDead) {
      server.kill();
      std::this_thread::sleep_for(300ms);
      heldFrom = sentLines(*p).size();
      std::this_thread::sleep_for(500ms);
    }
    std::size_t sentAfterTheLoss = sentLines(*p).size() - heldFrom;
    long long took = stopAndExpectOrderlyEnd(*p, 20s, AfterStop::kUnsentCount);
    if (c.atStop == AtStop::kFrozen) server.thaw();
    sub.waitQuiet(500ms);
    std::size_t sent = sentLines(*p).size();
    std::size_t received = sub.messages().size();
    std::optional<std::size_t> unsent = unsentReported(*p);
    report("stop_ms server " + c.server, took);
    report("sent server " + c.server, sent);
    report("received server " + c.server, received);
    report("reported unsent server " + c.server, unsent.value_or(0));
    switch (c.atStop) {
      case AtStop::kUp:
        EXPECT_FALSE(unsent) << "a clean stop reported records not sent";
        EXPECT_EQ(received, sent) << "records logged as sent went missing";
        break;
      case AtStop::kFrozen:
        ASSERT_TRUE(unsent) << "8 MiB held at the stop, and no line said so";
        // Each record takes well under 400 bytes in the client's buffer.
        EXPECT_GE(*unsent, 8u * 1024 * 1024 / 400);
        EXPECT_GE(*unsent, sent - received) << "records went missing uncounted";
        EXPECT_LE(*unsent, sent) << "more reported lost than were logged as sent";
        break;
      case AtStop::kDead:
        ASSERT_TRUE(unsent) << "records held with no server at the stop, and no line said so";
        EXPECT_GE(*unsent, sentAfterTheLoss) << "records logged after the loss went uncounted";
        EXPECT_GE(*unsent, sent - received) << "records went missing uncounted";
        EXPECT_LE(*unsent, sent) << "more reported lost than were logged as sent";
        break;
    }
  }
}

TEST(ReliabilityStopLosses, AStopWhileTheServerIsFrozenCountsWhatTheServerNeverRead) {
  // At a slow period nothing blocks while the server is frozen: the kernel's
  // buffers take every write. What the server never read is lost at the
  // close, which resets the socket; an independent subscriber counts what
  // arrived once the server reads again, and the stop's count must cover
  // the rest.
  NatsServer server;
  Subscriber sub(server.url());
  auto p = startEmulator({"-nats", server.url(), "-interval", "10ms"});
  // A second of records first: confirmations under way before the freeze.
  ASSERT_TRUE(sub.waitForCount(300, 10s)) << p->stderrText();
  server.freeze();
  // The length of the freeze, not a wait for something to happen.
  std::this_thread::sleep_for(4s);
  p->signal(SIGTERM);
  std::optional<ExitStatus> status = p->wait(15s);
  server.thaw();
  ASSERT_TRUE(status) << "the emulator did not end";
  EXPECT_TRUE(status->exited && status->code == 0);
  expectOneStopLineLast(*p, AfterStop::kUnsentCount);
  sub.waitQuiet(1s);
  std::size_t sent = sentLines(*p).size();
  std::size_t received = sub.messages().size();
  std::optional<std::size_t> unsent = unsentReported(*p);
  report("sent", sent);
  report("received", received);
  report("reported unsent", unsent.value_or(0));
  ASSERT_TRUE(unsent) << "the close's flush failed, and no line said what may be lost";
  EXPECT_GE(*unsent, sent - received) << "records went missing uncounted";
  EXPECT_LE(*unsent, sent) << "more reported lost than were logged as sent";
}

}  // namespace
}  // namespace emu::testing

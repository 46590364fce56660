// The fault scenarios as a consumer sees them on the wire: the fixed faults
// of pbx-03, the stale node that falls silent, and chaos.

#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <set>

#include "tests/support/emulator.h"
#include "tests/support/nats_server.h"

namespace emu::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct ScenarioRun {
  std::unique_ptr<ChildProcess> process;
  std::vector<Record> records;
};

// Runs the scenario until `count` records arrived, stops it, and collects
// what reached the subscriber.
ScenarioRun runScenario(NatsServer& server, Subscriber& sub, const std::string& scenario,
                        const std::string& interval, std::size_t count) {
  std::size_t before = sub.messages().size();
  ScenarioRun run;
  run.process =
      startEmulator({"-scenario", scenario, "-nats", server.url(), "-interval", interval});
  EXPECT_TRUE(sub.waitForCount(before + count, 20s)) << run.process->stderrText();
  run.process->signal(SIGINT);
  std::optional<ExitStatus> status = run.process->wait(10s);
  EXPECT_TRUE(status && status->exited && status->code == 0) << run.process->stderrText();
  sub.waitQuiet(200ms);
  std::vector<Message> all = sub.messages();
  run.records = decodeAll(std::vector<Message>(all.begin() + static_cast<long>(before), all.end()));
  return run;
}

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// pbx-01 and pbx-02 follow the base fleet in every scenario.
void expectBaseNodes(const std::vector<Record>& records, const std::string& scenario) {
  for (const Record& r : recordsOf(records, "pbx-01")) {
    EXPECT_EQ(r.status, "ok") << scenario;
    EXPECT_TRUE(within(r.activeCalls, 10, 99) && within(r.idleCPU, 40, 95) &&
                within(r.loadAvg, 0.1, 1.0) && within(r.callFailureRate, 0, 2))
        << scenario << " " << r.payload;
  }
  for (const Record& r : recordsOf(records, "pbx-02")) {
    EXPECT_EQ(r.status, "ok") << scenario;
    EXPECT_TRUE(within(r.activeCalls, 50, 199) && within(r.idleCPU, 15, 45) &&
                within(r.loadAvg, 0.5, 2.0) && within(r.callFailureRate, 1, 8))
        << scenario << " " << r.payload;
  }
}

class Scenarios : public ::testing::Test {
 protected:
  NatsServer server_;
  Subscriber sub_{server_.url()};
};

TEST_F(Scenarios, FaultFleetsFixTheLastNodesValuesInEveryRecord) {
  struct Case {
    std::string scenario;
    std::string logged;  // what every pbx-03 log line shows
    bool (*holds)(const Record&);
  };
  const Case cases[] = {
      {"overload", "calls=250/250 idle=10% load=5.00",
       [](const Record& r) {
         return r.activeCalls == 250 && r.maxCalls == 250 && r.idleCPU == 10 && r.loadAvg == 5 &&
                r.status == "ok" && within(r.callFailureRate, 0, 1);
       }},
      {"cpu-low", "idle=3%",
       [](const Record& r) {
         return r.idleCPU == 3 && within(r.activeCalls, 5, 59) && within(r.loadAvg, 0.05, 0.5);
       }},
      {"fail-high", "fail=20.0%",
       [](const Record& r) { return r.callFailureRate == 20 && within(r.idleCPU, 60, 90); }},
      {"node-down", "status=down",
       [](const Record& r) {
         return r.status == "down" && within(r.activeCalls, 5, 59) && within(r.idleCPU, 60, 90) &&
                within(r.loadAvg, 0.05, 0.5) && within(r.callFailureRate, 0, 1);
       }},
  };
  for (const Case& c : cases) {
    ScenarioRun run = runScenario(server_, sub_, c.scenario, "20ms", 30);
    std::vector<Record> last = recordsOf(run.records, "pbx-03");
    ASSERT_GE(last.size(), 10u) << c.scenario;
    for (const Record& r : last) EXPECT_TRUE(c.holds(r)) << c.scenario << " " << r.payload;
    expectBaseNodes(run.records, c.scenario);

    // Every pass publishes all three nodes, the faulty one included.
    std::vector<SentLine> lines = sentLines(*run.process);
    ASSERT_EQ(lines.size(), run.records.size()) << c.scenario;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].node, kNodes[i % 3]) << c.scenario;
    }
    for (const std::string& message : logMessages(*run.process)) {
      if (message.find("pbx-03:") != std::string::npos) {
        EXPECT_NE(message.find(c.logged), std::string::npos) << c.scenario << ": " << message;
      }
    }
    std::vector<std::string> messages = logMessages(*run.process);
    EXPECT_EQ(messages[0], "[emulator] сценарий=" + c.scenario + ", нод=3, NATS=" + server_.url() +
                               ", интервал=20ms");
    EXPECT_EQ(messages[1], kStartLine);
  }
}

TEST_F(Scenarios, StaleNodeFallsSilentAfterTenSecondsWhileTheOthersGoOn) {
  auto started = Clock::now();
  auto p = startEmulator({"-scenario", "stale", "-nats", server_.url(), "-interval", "1s"});
  std::this_thread::sleep_for(13500ms);
  p->signal(SIGINT);
  std::optional<ExitStatus> status = p->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 0);
  sub_.waitQuiet(200ms);

  std::vector<std::string> messages = logMessages(*p);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1], "[emulator] сценарий stale: нода pbx-01 замолкнет через 10 сек");
  EXPECT_EQ(countContaining(messages, "запущен"), 0u);

  std::vector<Record> records = decodeAll(sub_.messages());
  std::vector<Message> raw = sub_.messages();
  std::map<std::string, std::vector<double>> arrivals;  // seconds since start, per node
  for (const Message& m : raw) {
    arrivals[m.subject].push_back(std::chrono::duration<double>(m.arrived - started).count());
  }
  const auto& first = arrivals["korvo.metrics.pbx-01"];
  ASSERT_GE(first.size(), 5u) << "pbx-01 is in the first passes";
  EXPECT_LT(first.front(), 1.0);
  for (double t : first) EXPECT_LT(t, 11.0) << "pbx-01 published after the silence";
  // The tick at 10 s can go either way; the one at 9 s always publishes it.
  EXPECT_GE(first.size(), 10u);
  EXPECT_LE(first.size(), 11u);
  for (const char* other : {"korvo.metrics.pbx-02", "korvo.metrics.pbx-03"}) {
    const auto& times = arrivals[other];
    EXPECT_GE(times.size(), 13u) << other;
    EXPECT_GT(times.back(), 12.0) << other << " stopped too";
  }
  // Nothing in the log marks the silence: only records, start and stop lines.
  for (std::size_t i = 2; i < messages.size(); ++i) {
    bool record = parseSentLine(messages[i]).has_value();
    EXPECT_TRUE(record || messages[i] == kStopLine) << messages[i];
  }
  expectOneStopLineLast(*p);
  EXPECT_EQ(sentLines(*p).size(), records.size());
}

// A node's fault set as its record shows it: bit k set for fault kind k.
unsigned faultSet(const Record& r) {
  return (r.status == "down" ? 1u : 0u) | (r.activeCalls == 250 ? 2u : 0u) |
         (r.idleCPU == 2 ? 4u : 0u) | (r.callFailureRate == 25 ? 8u : 0u);
}

TEST_F(Scenarios, ChaosChangesAtMostOneNodePerPassByOneFaultOrAHeal) {
  ScenarioRun run = runScenario(server_, sub_, "chaos", "10ms", 1500);
  std::vector<std::string> messages = logMessages(*run.process);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1], "[emulator] сценарий chaos: случайные lethal-состояния");
  for (std::size_t i = 2; i < messages.size(); ++i) {
    bool record = parseSentLine(messages[i]).has_value();
    EXPECT_TRUE(record || messages[i] == kStopLine) << messages[i];
  }
  expectOneStopLineLast(*run.process);

  // Passes are consecutive groups of three records in fleet order.
  const std::vector<Record>& records = run.records;
  ASSERT_EQ(records.size() % 3, 0u);
  std::vector<std::array<unsigned, 3>> passes;
  for (std::size_t i = 0; i + 2 < records.size(); i += 3) {
    ASSERT_EQ(records[i].nodeID, "pbx-01");
    ASSERT_EQ(records[i + 1].nodeID, "pbx-02");
    ASSERT_EQ(records[i + 2].nodeID, "pbx-03");
    passes.push_back({faultSet(records[i]), faultSet(records[i + 1]), faultSet(records[i + 2])});
  }
  ASSERT_GE(passes.size(), 400u);
  EXPECT_EQ(passes[0], (std::array<unsigned, 3>{0, 0, 0}))
      << "the first pass shows the fleet as built";

  std::size_t faults = 0, heals = 0;
  for (std::size_t k = 1; k < passes.size(); ++k) {
    int changed = 0;
    for (int n = 0; n < 3; ++n) {
      unsigned before = passes[k - 1][n], after = passes[k][n];
      if (before == after) continue;
      ++changed;
      bool gainedOne = (after & before) == before && std::popcount(after ^ before) == 1;
      bool healed = after == 0;
      EXPECT_TRUE(gainedOne || healed)
          << "pass " << k << " node " << n << ": " << before << " -> " << after;
      faults += gainedOne;
      heals += healed && !gainedOne;
    }
    EXPECT_LE(changed, 1) << "pass " << k;
  }
  // A fault of a kind the node lacks comes with probability at most 1/5 per
  // tick and a visible heal at most 1/20. With ~500 ticks both show up (a
  // fleet with free kinds gains one at well over 1 tick in 30), and neither
  // exceeds its odds by six standard deviations.
  double ticks = static_cast<double>(passes.size() - 1);
  std::cout << "chaos: " << ticks << " ticks, " << faults << " faults, " << heals << " heals\n";
  EXPECT_GT(static_cast<double>(faults), ticks / 30);
  EXPECT_GT(heals, 0u);
  EXPECT_LT(static_cast<double>(faults), ticks * 0.2 + 6 * std::sqrt(ticks * 0.16) + 5);
  EXPECT_LT(static_cast<double>(heals), ticks * 0.05 + 6 * std::sqrt(ticks * 0.05) + 5);
}

}  // namespace
}  // namespace emu::testing

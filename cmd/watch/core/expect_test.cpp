/*
 * Publishes simulated fleets pass by pass and checks how the judge's verdict describes their
 * departures from a scenario. A description becomes a record with values drawn from its ranges,
 * which goes through the tracker and then the judge; the verdict is read as text, as fields or as
 * kinds of finding. Silence reaches the judge through the tracker, so the stale tests also tick
 * between records. Where whole text is compared, the offending value is fixed, since a drawn one
 * would vary.
 */
#include "cmd/watch/core/expect.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/random.h"
#include "lib/scenario.h"

namespace emu {
namespace {

constexpr std::int64_t kStart = 1767225600;

// The values are drawn on each call, so callers may rely on the description's ranges but not on a
// particular value, unless the field is fixed.
nodeMetric recordOf(const nodeSpec& description) {
  return generate(description, processRandom(), [] { return kStart; });
}

std::string joined(const std::vector<Mismatch>& found) {
  std::string text;
  for (const Mismatch& m : found) text += m.text + "\n";
  return text;
}

// A window of the stream: records go through a tracker and the judge as
// the watcher feeds them.
class Window {
 public:
  // The name must be in the scenario table, since record and findings dereference the judge.
  // Tracker and judge share the limits, so conditions raised and required are measured alike.
  explicit Window(std::string_view scenario, Thresholds limits = {})
      : tracker_(limits, 0), judge_(ScenarioJudge::forScenario(scenario, limits)) {}

  // One pass of the fleet at `t`.
  void pass(const Fleet& fleet, Duration t) {
    for (const nodeSpec& description : fleet) record(recordOf(description), t);
  }
  // Restamps the record with its simulated time in whole seconds: at 1250 ms the stamp is kStart +
  // 1. The tracker must take the record before the judge does; its events are dropped because the
  // verdict alone is tested.
  void record(nodeMetric m, Duration t) {
    m.TS = kStart + t / kSecond;
    std::vector<Event> events;
    tracker_.onRecord(m, 0, at(t), events);
    judge_->onRecord(m);
    end_ = std::max(end_, t);
  }
  void tick(Duration t) {
    std::vector<Event> events;
    tracker_.judgeStale(at(t), events);
    end_ = std::max(end_, t);
  }
  std::string verdict() const { return joined(findings()); }
  // As of the last record or tick.
  std::vector<Mismatch> findings() const { return judge_->verdict(tracker_, at(end_).mono); }

 private:
  static Instant at(Duration t) { return {kSecond + t, kStart * kSecond + t}; }
  NodeTracker tracker_;
  std::unique_ptr<ScenarioJudge> judge_;
  Duration end_ = 0;
};

TEST(ChaosFaults, DescribeEachFaultOfTheTableFixedIntoANode) {
  std::vector<std::string> descriptions;
  for (const FaultedNode& f : chaosFaults()) descriptions.push_back(f.description);
  EXPECT_EQ(descriptions, (std::vector<std::string>{"status down", "active_calls 250", "idle_cpu 2",
                                                    "call_failure_rate 25"}));
}

// Both ends belong to a range: 10 and 99 match active_calls 10–99, while 9 and 100 do not. Each
// mismatch case spoils one field, so that field must be named.
TEST(DescriptionMismatch, NamesTheFirstFieldOutsideItsValueOrRange) {
  const nodeSpec base = scenarioNormal().front();  // pbx-01
  struct Case {
    void (*edit)(nodeMetric&);
    std::string want;
  };
  const Case cases[] = {
      {[](nodeMetric&) {}, ""},
      {[](nodeMetric& m) { m.ActiveCalls = 10; }, ""},
      {[](nodeMetric& m) { m.ActiveCalls = 99; }, ""},
      {[](nodeMetric& m) { m.ActiveCalls = 100; }, "active_calls 100, ожидалось 10–99"},
      {[](nodeMetric& m) { m.ActiveCalls = 9; }, "active_calls 9, ожидалось 10–99"},
      {[](nodeMetric& m) { m.IdleCPU = 95; }, ""},
      {[](nodeMetric& m) { m.IdleCPU = 3; }, "idle_cpu 3, ожидалось 40–95"},
      {[](nodeMetric& m) { m.LoadAvg = 1.5; }, "load_avg 1.5, ожидалось 0.1–1"},
      {[](nodeMetric& m) { m.CallFailureRate = 2.5; }, "call_failure_rate 2.5, ожидалось 0–2"},
      {[](nodeMetric& m) { m.MaxCalls = 200; }, "max_calls 200, ожидалось 250"},
      {[](nodeMetric& m) { m.Status = "down"; }, "status down, ожидалось ok"},
  };
  for (const Case& c : cases) {
    nodeMetric m = recordOf(base);
    c.edit(m);
    EXPECT_EQ(descriptionMismatch(base, m), c.want);
  }
  // This active_calls is drawn from a range, so the comparison stops after the 13 characters of
  // the field name and its space.
  EXPECT_EQ(descriptionMismatch(scenarioOverload().back(), recordOf(scenarioNormal().back()))
                .substr(0, 13),
            "active_calls ");
}

TEST(RequiredConditions, AreThoseEveryValueOfTheDescriptionRaises) {
  auto names = [](ConditionSet set) {
    std::string text;
    for (Condition c : kAllConditions) {
      if (set.has(c)) text += std::string(conditionName(c)) + " ";
    }
    return text;
  };
  const Thresholds defaults;
  EXPECT_EQ(names(requiredConditions(scenarioOverload().back(), defaults)), "OVERLOAD ");
  EXPECT_EQ(names(requiredConditions(scenarioCPULow().back(), defaults)), "CPU-LOW ");
  EXPECT_EQ(names(requiredConditions(scenarioFailHigh().back(), defaults)), "FAIL-HIGH ");
  EXPECT_EQ(names(requiredConditions(scenarioNodeDown().back(), defaults)), "DOWN ");
  for (const nodeSpec& description : scenarioNormal()) {
    EXPECT_EQ(names(requiredConditions(description, defaults)), "") << description.nodeID;
  }
  // pbx-02 idles at 15-45 %: below 50 in every record, below 20 in some.
  EXPECT_EQ(names(requiredConditions(scenarioNormal()[1], {50, 10})), "CPU-LOW ");
  // With the limit at 20 a draw of 30 raises nothing, so the condition may appear but is not
  // required.
  EXPECT_EQ(names(requiredConditions(scenarioNormal()[1], {20, 10})), "");
}

TEST(ScenarioJudge, KnowsTheScenariosOfTheEmulatorsTable) {
  for (const char* name :
       {"normal", "overload", "cpu-low", "fail-high", "node-down", "stale", "chaos"}) {
    ASSERT_NE(ScenarioJudge::forScenario(name, {}), nullptr) << name;
  }
  EXPECT_EQ(ScenarioJudge::forScenario("Normal", {}), nullptr);
  EXPECT_EQ(ScenarioJudge::forScenario("", {}), nullptr);
}

// A constant fault is the same finding on each of the 20 passes, so it appears once with that
// count. When cpu-low is judged as fail-high, pbx-03's failure rate is off too, but the mismatch
// names only the first wrong field, idle_cpu.
TEST(ScenarioJudge, SteadyScenariosMatchTheirOwnFleetsAndNoOther) {
  struct Case {
    std::string published;
    std::string expected;
    Thresholds limits;
    std::string verdict;
  };
  const Case cases[] = {
      {"normal", "normal", {}, ""},
      {"overload", "overload", {}, ""},
      {"cpu-low", "cpu-low", {}, ""},
      {"fail-high", "fail-high", {}, ""},
      {"node-down", "node-down", {}, ""},
      {"overload",
       "normal",
       {},
       "pbx-03: active_calls 250, ожидалось 5–59 (раз: 20)\n"
       "pbx-03: OVERLOAD, которого сценарий не даёт (раз: 20)\n"},
      {"normal",
       "node-down",
       {},
       "pbx-03: status ok, ожидалось down (раз: 20)\n"
       "pbx-03: нет DOWN, которое сценарий даёт (раз: 20)\n"},
      {"cpu-low",
       "fail-high",
       {},
       "pbx-03: idle_cpu 3, ожидалось 60–90 (раз: 20)\n"
       "pbx-03: CPU-LOW, которого сценарий не даёт (раз: 20)\n"
       "pbx-03: нет FAIL-HIGH, которое сценарий даёт (раз: 20)\n"},
      // The thresholds decide what a monitor must raise: with FAIL-HIGH
      // from 0 % every record raises it, and above pbx-03's 20 % none does.
      {"normal", "normal", {5, 0}, ""},
      {"fail-high", "fail-high", {5, 20.5}, ""},
  };
  for (const Case& c : cases) {
    Window window(c.expected, c.limits);
    Fleet fleet = lookupScenario(c.published)->build();
    for (int i = 0; i < 20; ++i) window.pass(fleet, i * kSecond);
    EXPECT_EQ(window.verdict(), c.verdict) << c.published << " as " << c.expected;
  }
}

TEST(ScenarioJudge, GivesScriptsEachFindingsKindNodeMemberAndValues) {
  Window window("normal");
  Fleet fleet = scenarioOverload();
  for (int i = 0; i < 3; ++i) window.pass(fleet, i * kSecond);
  std::vector<Mismatch> found = window.findings();
  ASSERT_EQ(found.size(), 2u) << window.verdict();
  EXPECT_EQ(found[0].kind, "value");
  EXPECT_EQ(found[0].node, "pbx-03");
  EXPECT_EQ(found[0].member, "active_calls");
  EXPECT_EQ(found[0].seen, "250");
  EXPECT_EQ(found[0].expected, "5–59");
  EXPECT_EQ(found[0].count, 3);
  EXPECT_EQ(found[0].text, "pbx-03: active_calls 250, ожидалось 5–59 (раз: 3)");
  EXPECT_EQ(found[1].kind, "extra-condition");
  EXPECT_EQ(found[1].member, "OVERLOAD");

  // Three passes give two comparisons, since the first has nothing before it. The required 135
  // corresponds to a 1/20 chance of a visible change per pass: 0.95 to the 134th power is about
  // 0.001035, still above 0.001, and to the 135th about 0.000983.
  Window chaos("chaos");
  for (int i = 0; i < 3; ++i) chaos.pass(scenarioNormal(), i * kSecond);
  found = chaos.findings();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, "chaos-too-short");
  EXPECT_EQ(found[0].seen, "2");
  EXPECT_EQ(found[0].expected, "135");
}

// The stranger has pbx-02's description under another ID, so the ID alone makes it foreign. Its
// three records fold into one finding; the nodes never heard follow in fleet order.
TEST(ScenarioJudge, EveryNodeMustBeSeenAndNoOtherNode) {
  Window window("normal");
  Fleet fleet = scenarioNormal();
  nodeSpec stranger = fleet[1];
  stranger.nodeID = "pbx-09";
  for (int i = 0; i < 3; ++i) {
    window.record(recordOf(fleet[0]), i * kSecond);
    window.record(recordOf(stranger), i * kSecond);
  }
  EXPECT_EQ(window.verdict(),
            "нода pbx-09 не из сценария normal (раз: 3)\n"
            "pbx-02: ни одной записи\n"
            "pbx-03: ни одной записи\n");
}

// The stale run's timeline at a 1 s period: every node until `silentAfter`,
// then the others alone until `end`, with the watcher's ticks between; the
// silent node speaks again from `back` when that is given.
std::vector<Mismatch> staleFindings(const std::string& silent, Duration silentAfter, Duration end,
                                    Duration back = 0) {
  Window window("stale");
  Fleet fleet = scenarioStale();
  for (Duration t = 0; t <= end; t += 250 * kMillisecond) {
    if (t % kSecond == 0) {
      for (const nodeSpec& description : fleet) {
        // The record at silentAfter itself is still sent, so that is the time of the last one
        // before the silence. A returning node speaks from back inclusive, and a back of 0 means
        // it does not return.
        bool quiet = t > silentAfter && (back == 0 || t < back);
        if (description.nodeID == silent && quiet) continue;
        window.record(recordOf(description), t);
      }
    }
    window.tick(t);
  }
  return window.findings();
}

std::string staleVerdict(const std::string& silent, Duration silentAfter, Duration end) {
  return joined(staleFindings(silent, silentAfter, end));
}

// A last record at 10 s plus the 3 s limit lets a window of 13750 ms show STALE, though 14 s are
// asked for. The last record may miss 10 s by the 1 s period plus 300 ms: 5 s and 13 s are both
// outside that, and only the early one brings the hint about starting order.
TEST(ScenarioJudge, StaleWantsTheFirstNodeSilentFromAboutTenSeconds) {
  EXPECT_EQ(staleVerdict("pbx-01", 10 * kSecond, 16 * kSecond), "");
  // A window that ended before the limit could pass says so, and how long
  // it must be: 10 s, the limit of 3 periods, and the margin.
  EXPECT_EQ(staleVerdict("pbx-01", 10 * kSecond, 12 * kSecond),
            "окно слишком короткое, чтобы показать STALE: pbx-01 должна молчать после 10s "
            "дольше порога 3s, нужно не меньше 14s от её первой записи, было 12s\n");
  // Within the margin the node may already be STALE, and then the window
  // showed what it had to.
  EXPECT_EQ(staleVerdict("pbx-01", 10 * kSecond, 13750 * kMillisecond), "");
  // Long enough, and still not STALE: the scenario is wrong.
  EXPECT_EQ(staleVerdict("pbx-01", 20 * kSecond, 20 * kSecond), "pbx-01: не стала STALE\n");
  EXPECT_EQ(staleVerdict("pbx-01", 5 * kSecond, 16 * kSecond),
            "pbx-01: последняя запись через 5s после первой, ожидалось около 10s; похоже, "
            "наблюдатель запущен позже эмулятора: запустите сначала наблюдатель, потом "
            "эмулятор\n");
  EXPECT_EQ(staleVerdict("pbx-01", 13 * kSecond, 19 * kSecond),
            "pbx-01: последняя запись через 13s после первой, ожидалось около 10s\n")
      << "a node silent late says nothing of a late start";
  // Staleness is expected of the fleet's first node alone, so pbx-02 falling silent is one finding
  // and pbx-01 talking on to the end is another.
  EXPECT_EQ(staleVerdict("pbx-02", 10 * kSecond, 16 * kSecond),
            "pbx-02: STALE (1 раз), которого сценарий не даёт\n"
            "pbx-01: не стала STALE\n");
}

std::vector<std::string> kindsOf(const std::vector<Mismatch>& found) {
  std::vector<std::string> kinds;
  for (const Mismatch& m : found) kinds.push_back(m.kind);
  return kinds;
}

// Scripts tell findings apart by their kind, so every kind's token is
// pinned here, each from a window that shows it.
TEST(ScenarioJudge, NamesTheKindOfEveryFindingForScripts) {
  auto steady = [](const std::string& published, const std::string& expected) {
    Window window(expected);
    Fleet fleet = lookupScenario(published)->build();
    for (int i = 0; i < 3; ++i) window.pass(fleet, i * kSecond);
    return window.findings();
  };
  // With quietPasses 0, the base pass is followed by one pass of next. Otherwise next is ignored,
  // so callers may give an empty fleet, and base is published quietPasses times in all: 137 passes
  // give 136 comparisons, past the 135 needed.
  auto chaos = [](const Fleet& next, int quietPasses) {
    Window window("chaos");
    Fleet base = scenarioChaos();
    window.pass(base, 0);
    if (quietPasses == 0) window.pass(next, kSecond);
    for (int i = 1; i < quietPasses; ++i) window.pass(base, i * kSecond);
    return window.findings();
  };
  // Any one of these faults alone would be a legal chaos step; two nodes changing in one pass, or
  // one node gaining two faults, breaks the rule.
  Fleet twoNodes = scenarioChaos();
  twoNodes[0].idleCPU = fixedValue(2);
  twoNodes[2].status = fixedValue(0);
  Fleet twoKinds = scenarioChaos();
  twoKinds[1].calls = fixedValue(250);
  twoKinds[1].failRate = fixedValue(25);
  Window strangers("normal");
  nodeSpec stranger = scenarioNormal()[1];
  stranger.nodeID = "pbx-09";
  strangers.record(recordOf(scenarioNormal()[0]), 0);
  strangers.record(recordOf(stranger), 0);

  struct Case {
    std::string what;
    std::vector<Mismatch> found;
    std::vector<std::string> kinds;
  };
  // In the back-again case pbx-01 stops at 10 s, goes STALE, and speaks again from 16 s to 18 s.
  // STALE is then not kept, and the last record lies 18 s after the first instead of about 10,
  // hence two kinds.
  const Case cases[] = {
      {"overload as normal", steady("overload", "normal"), {"value", "extra-condition"}},
      {"normal as node-down", steady("normal", "node-down"), {"value", "missing-condition"}},
      {"a stranger, two unseen", strangers.findings(), {"stranger", "unseen", "unseen"}},
      {"stale, too short",
       staleFindings("pbx-01", 10 * kSecond, 12 * kSecond),
       {"stale-too-short"}},
      {"stale, never", staleFindings("pbx-01", 20 * kSecond, 20 * kSecond), {"stale-never"}},
      {"stale, early", staleFindings("pbx-01", 5 * kSecond, 16 * kSecond), {"stale-timing"}},
      {"stale, the wrong node",
       staleFindings("pbx-02", 10 * kSecond, 16 * kSecond),
       {"stale-extra", "stale-never"}},
      {"stale, back again",
       staleFindings("pbx-01", 10 * kSecond, 18 * kSecond, 16 * kSecond),
       {"stale-kept", "stale-timing"}},
      {"chaos, two nodes at once", chaos(twoNodes, 0), {"several-changed"}},
      {"chaos, two faults at once", chaos(twoKinds, 0), {"not-one-step"}},
      {"chaos, too short", chaos({}, 5), {"chaos-too-short"}},
      {"chaos, never", chaos({}, 137), {"chaos-never"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kindsOf(c.found), c.kinds) << c.what << "\n" << joined(c.found);
  }
}

// The first pass already follows a step, so it may carry a fault, which the judge must take as the
// starting state. The seed fixes the steps, not the drawn values. The 399 comparisons exceed 135,
// so a judge blind to changes would fail here.
TEST(ScenarioJudge, ChaosTakesWhatTheEmulatorsChaosRunPublishes) {
  Window chaos("chaos");
  Fleet original = scenarioChaos();
  Fleet fleet = original;
  SeededRandom random(20261220);
  for (int i = 0; i < 400; ++i) {
    chaosStep(fleet, original, random);
    chaos.pass(fleet, i * kSecond);
  }
  EXPECT_EQ(chaos.verdict(), "");
}

// A window of n passes holds n − 1 comparisons, so the boundary lies between 135 passes, too
// short, and 136, a failure. The node-down fleet carries a chaos fault from the start, but a fault
// that neither appears nor goes is no change.
TEST(ScenarioJudge, ChaosMustShowAChangeOrSayTheWindowWasTooShort) {
  struct Case {
    std::string published;
    int passes;
    std::string verdict;
  };
  const Case cases[] = {
      {"normal", 5,
       "окно слишком короткое, чтобы показать хаос: 4 прохода без изменений, "
       "нужно не меньше 135\n"},
      {"normal", 135,
       "окно слишком короткое, чтобы показать хаос: 134 прохода без изменений, "
       "нужно не меньше 135\n"},
      {"normal", 136,
       "за 135 проходов ни одна нода не изменилась, а в хаосе так бывает реже, "
       "чем в 0.1 % окон\n"},
      {"node-down", 201,
       "за 200 проходов ни одна нода не изменилась, а в хаосе так бывает "
       "реже, чем в 0.1 % окон\n"},
  };
  for (const Case& c : cases) {
    Window window("chaos");
    Fleet fleet = lookupScenario(c.published)->build();
    for (int i = 0; i < c.passes; ++i) window.pass(fleet, i * kSecond);
    EXPECT_EQ(window.verdict(), c.verdict) << c.published << " × " << c.passes;
  }
  // One change in a short window shows chaos.
  Window changed("chaos");
  Fleet fleet = scenarioChaos();
  changed.pass(fleet, 0);
  // An idle_cpu of 2 is exactly one of the chaos faults, so the second pass is a single legal
  // step.
  fleet[1].idleCPU = fixedValue(2);
  changed.pass(fleet, kSecond);
  EXPECT_EQ(changed.verdict(), "");
}

TEST(ScenarioJudge, ChaosRefusesMoreThanOneStepBetweenPasses) {
  Fleet base = scenarioChaos();
  Fleet twoNodes = base;
  twoNodes[0].idleCPU = fixedValue(2);
  twoNodes[2].status = fixedValue(0);
  Fleet twoKinds = base;
  twoKinds[1].calls = fixedValue(250);
  twoKinds[1].failRate = fixedValue(25);
  Fleet unknown = base;
  // Outside pbx-02's 15–45 and not the fault's fixed 2, so this is a wrong value and not a step.
  unknown[1].idleCPU = fixedValue(7);

  struct Case {
    Fleet next;
    std::string verdict;
  };
  const Case cases[] = {
      {twoNodes, "проход 2: изменились сразу pbx-01, pbx-03"},
      {twoKinds,
       "проход 2: pbx-02 изменилась не на один шаг: сбоев было 0, стало 2, "
       "добавилось 2, ушло 0\n"},
      {unknown, "pbx-02: idle_cpu 7, ожидалось 15–45\n"},
  };
  for (const Case& c : cases) {
    Window window("chaos");
    window.pass(base, 0);
    window.pass(c.next, kSecond);
    window.pass(base, 2 * kSecond);  // healing all at once is two steps too
    std::string verdict = window.verdict();
    // The third pass can add findings of its own, so only the start of the verdict is compared;
    // findings keep the order first seen, which puts pass 2 first.
    EXPECT_EQ(verdict.substr(0, c.verdict.size()), c.verdict) << verdict;
  }
}

}  // namespace
}  // namespace emu

#include "cmd/watch/core/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/sample_metric.h"

namespace emu {
namespace {

constexpr Duration kEpoch = 1767225600 * kSecond;

nodeMetric healthy(const std::string& id, std::int64_t ts) {
  nodeMetric m = emu::testing::sampleMetric();
  m.NodeID = id;
  m.TS = ts;
  m.IdleCPU = 63;
  m.LoadAvg = 0.5;
  m.CallFailureRate = 1;
  return m;
}

// The instant `t` after the tracker's start, both clocks moving together.
Instant at(Duration t) { return {kSecond + t, kEpoch + t}; }

std::string describe(const std::vector<Event>& events) {
  std::string text;
  for (const Event& e : events) {
    text += e.kind == Event::Kind::kRaised ? "+" : "-";
    text += std::string(conditionName(e.condition)) + " " + e.node + ";";
  }
  return text;
}

// Feeds records of `id` every `period` from `from`, `count` of them, with
// time stamps following the same clock.
void feed(NodeTracker& tracker, const std::string& id, Duration from, Duration period, int count,
          std::vector<Event>& out) {
  for (int i = 0; i < count; ++i) {
    Duration t = from + i * period;
    tracker.onRecord(healthy(id, (kEpoch + t) / kSecond), 0, at(t), out);
  }
}

TEST(ValueConditions, FollowTheValuesAndTheThresholds) {
  struct Case {
    const char* status;
    std::int64_t calls;
    double idle, fail;
    Thresholds limits;
    std::string want;
  };
  const Case cases[] = {
      {"ok", 57, 63, 1, {}, ""},
      {"down", 57, 63, 1, {}, "DOWN "},
      {"ok", 250, 63, 1, {}, "OVERLOAD "},
      {"ok", 251, 63, 1, {}, "OVERLOAD "},
      {"ok", 249, 63, 1, {}, ""},
      {"ok", 57, 4.99, 1, {}, "CPU-LOW "},
      {"ok", 57, 5, 1, {}, ""},
      {"ok", 57, 63, 10, {}, "FAIL-HIGH "},
      {"ok", 57, 63, 9.99, {}, ""},
      {"ok", 57, 19, 5, {20, 5}, "CPU-LOW FAIL-HIGH "},
      {"down", 250, 2, 25, {}, "DOWN OVERLOAD CPU-LOW FAIL-HIGH "},
  };
  for (const Case& c : cases) {
    nodeMetric m = healthy("pbx-01", 0);
    m.Status = c.status;
    m.ActiveCalls = c.calls;
    m.IdleCPU = c.idle;
    m.CallFailureRate = c.fail;
    ConditionSet set = valueConditions(m, c.limits);
    std::string got;
    for (Condition cond : kAllConditions) {
      if (set.has(cond)) got += std::string(conditionName(cond)) + " ";
    }
    EXPECT_EQ(got, c.want) << c.status << " " << c.calls << " " << c.idle << " " << c.fail;
  }
}

TEST(NodeTracker, RaisesAndClearsValueConditionsAndTalliesTheirTime) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  nodeMetric m = healthy("pbx-03", 0);
  tracker.onRecord(m, 0, at(0), events);
  m.ActiveCalls = 250;
  tracker.onRecord(m, 0, at(1 * kSecond), events);
  m.Status = "down";
  tracker.onRecord(m, 0, at(2 * kSecond), events);
  tracker.onRecord(m, 0, at(3 * kSecond), events);
  m = healthy("pbx-03", 0);
  tracker.onRecord(m, 0, at(4 * kSecond), events);
  m.ActiveCalls = 250;
  tracker.onRecord(m, 0, at(5 * kSecond), events);

  ASSERT_EQ(describe(events),
            "+OVERLOAD pbx-03;+DOWN pbx-03;-DOWN pbx-03;-OVERLOAD pbx-03;+OVERLOAD pbx-03;");
  EXPECT_EQ(events[0].values.ActiveCalls, 250);
  EXPECT_EQ(events[0].wall, kEpoch + kSecond);
  EXPECT_EQ(events[2].lasted, 2 * kSecond);
  EXPECT_EQ(events[3].lasted, 3 * kSecond);

  const NodeState* n = tracker.find("pbx-03");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->records, 6);
  EXPECT_EQ(n->tally(Condition::kOverload).raised, 2);
  EXPECT_EQ(n->timeOn(Condition::kOverload, at(7 * kSecond).mono), 5 * kSecond);
  EXPECT_EQ(n->timeOn(Condition::kDown, at(7 * kSecond).mono), 2 * kSecond);
  EXPECT_TRUE(n->active().has(Condition::kOverload));
  EXPECT_FALSE(n->active().has(Condition::kDown));
}

TEST(NodeTracker, StaleAfterThreeMedianGapsAndClearedByTheNextRecord) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  feed(tracker, "pbx-01", 0, kSecond, 6, events);  // last record at 5 s
  const NodeState& n = *tracker.find("pbx-01");
  EXPECT_EQ(tracker.staleLimit(n), 3 * kSecond);

  tracker.judgeStale(at(8 * kSecond), events);
  EXPECT_EQ(describe(events), "");
  tracker.judgeStale(at(8 * kSecond + 200 * kMillisecond), events);
  ASSERT_EQ(describe(events), "+STALE pbx-01;");
  EXPECT_EQ(events[0].silence, 3200 * kMillisecond);
  EXPECT_EQ(events[0].limit, 3 * kSecond);
  tracker.judgeStale(at(9 * kSecond), events);
  EXPECT_EQ(events.size(), 1u) << "raised once";

  feed(tracker, "pbx-01", 10 * kSecond, kSecond, 1, events);
  ASSERT_EQ(describe(events), "+STALE pbx-01;-STALE pbx-01;");
  // It held from the moment the limit passed, 8 s, to the record at 10 s.
  EXPECT_EQ(events[1].lasted, 2 * kSecond);
  EXPECT_EQ(n.timeOn(Condition::kStale, at(20 * kSecond).mono), 2 * kSecond);
}

TEST(NodeTracker, StaleLimitIsAtLeastASecondOrWhatTheOptionSays) {
  NodeTracker automatic({}, 0);
  NodeTracker fixed({}, 500 * kMillisecond);
  std::vector<Event> events;
  feed(automatic, "pbx-01", 0, 100 * kMillisecond, 5, events);
  feed(fixed, "pbx-01", 0, 100 * kMillisecond, 5, events);
  EXPECT_EQ(automatic.staleLimit(*automatic.find("pbx-01")), kSecond);
  EXPECT_EQ(fixed.staleLimit(*fixed.find("pbx-01")), 500 * kMillisecond);

  fixed.judgeStale(at(900 * kMillisecond + 1), events);
  automatic.judgeStale(at(900 * kMillisecond + 1), events);
  EXPECT_EQ(describe(events), "+STALE pbx-01;");
}

TEST(NodeTracker, RecordsHeldByTheProducerKeepTheirPeriodInTheGaps) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  feed(tracker, "pbx-01", 0, kSecond, 4, events);
  // Ten records made a second apart arrive together after an outage.
  for (int i = 4; i < 14; ++i) {
    Duration arrival = 13 * kSecond + i * kMicrosecond;
    tracker.onRecord(healthy("pbx-01", (kEpoch / kSecond) + i), 0, at(arrival), events);
  }
  EXPECT_EQ(tracker.staleLimit(*tracker.find("pbx-01")), 3 * kSecond);
}

// A node heard once has no gap of its own: it is judged as an expected node
// never heard is, until a second record gives it one.
TEST(NodeTracker, ANodeHeardOnceTakesTheLimitOfANodeNeverHeardUntilItHasAGap) {
  struct Case {
    const char* what;
    Duration fixedStale;
    Duration fleetPeriod;  // of pbx-01, fed all along; 0 for none
    Duration heardAgain;   // a second record of pbx-09; 0 for none
    Duration limit;
  };
  const Case cases[] = {
      {"-stale given", 2 * kSecond, 0, 0, 2 * kSecond},
      {"the fleet's gap", 0, 2 * kSecond, 0, 6 * kSecond},
      {"nothing known", 0, 0, 0, 15 * kSecond},
      {"its own gap", 0, 0, kSecond, 3 * kSecond},
  };
  for (const Case& c : cases) {
    NodeTracker tracker({}, c.fixedStale);
    std::vector<Event> events;
    feed(tracker, "pbx-09", 0, kSecond, 1, events);
    Duration lastHeard = 0;
    Duration raisedAt = c.limit;
    if (c.heardAgain > 0) raisedAt += c.heardAgain;
    for (Duration t = 0; t <= raisedAt; t += 100 * kMillisecond) {
      if (c.fleetPeriod > 0 && t % c.fleetPeriod == 0)
        feed(tracker, "pbx-01", t, kSecond, 1, events);
      if (c.heardAgain > 0 && t == c.heardAgain) {
        feed(tracker, "pbx-09", t, kSecond, 1, events);
        lastHeard = t;
      }
      tracker.judgeStale(at(t), events);
    }
    EXPECT_EQ(describe(events), "") << c.what;
    tracker.judgeStale(at(raisedAt + kMillisecond), events);
    ASSERT_EQ(describe(events), "+STALE pbx-09;") << c.what;
    EXPECT_EQ(events[0].limit, c.limit) << c.what;
    EXPECT_EQ(events[0].silence, raisedAt + kMillisecond - lastHeard) << c.what;
    EXPECT_EQ(tracker.staleLimit(*tracker.find("pbx-09")), c.limit) << c.what;
  }
}

TEST(NodeTracker, NoStaleWhileTheWatchersLinkIsDownAndAFullLimitAfterItComesBack) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  feed(tracker, "pbx-01", 0, kSecond, 5, events);  // last at 4 s, limit 3 s
  tracker.onLink(false, at(5 * kSecond));
  tracker.judgeStale(at(20 * kSecond), events);
  EXPECT_FALSE(tracker.linkUp());
  EXPECT_EQ(describe(events), "");

  tracker.onLink(true, at(30 * kSecond));
  tracker.judgeStale(at(30 * kSecond + 1), events);
  tracker.judgeStale(at(33 * kSecond), events);
  EXPECT_EQ(describe(events), "") << "the grace starts afresh at the reconnect";
  tracker.judgeStale(at(33 * kSecond + 1), events);
  ASSERT_EQ(describe(events), "+STALE pbx-01;");
  EXPECT_EQ(events[0].silence, 29 * kSecond + 1);
}

TEST(NodeTracker, AfterTheWatcherWasAwayEveryNodeHasAWholeLimitFromItsReturn) {
  NodeTracker tracker({}, 0);
  tracker.expect({"pbx-09"}, at(0));
  std::vector<Event> events;
  feed(tracker, "pbx-01", 0, kSecond, 5, events);  // last at 4 s, limit 3 s
  // Stopped from 4 s to 30 s: on its return both were silent past their limits.
  tracker.judgeAfresh(at(30 * kSecond));
  tracker.judgeStale(at(30 * kSecond), events);
  tracker.judgeStale(at(33 * kSecond), events);
  EXPECT_EQ(describe(events), "") << "the grace starts afresh at the return";
  tracker.judgeStale(at(33 * kSecond + 1), events);
  EXPECT_EQ(describe(events), "+MISSING pbx-09;+STALE pbx-01;");
}

TEST(NodeTracker, TheShortestLimitInForceIsOfTheNodesThatMayStillBeRaised) {
  struct Case {
    const char* what;
    Duration fixed;                 // -stale; 0 for the automatic limits
    std::vector<Duration> periods;  // a node each, fed from 0 to 20 s
    Duration judgedAt;
    Duration want;
  };
  const Case cases[] = {
      {"no node yet", 0, {}, 20 * kSecond, 15 * kSecond},
      {"-stale, for every node", 4 * kSecond, {kSecond, 5 * kSecond}, 20 * kSecond, 4 * kSecond},
      {"learned: the fastest node's", 0, {kSecond, 5 * kSecond}, 20 * kSecond, 3 * kSecond},
      {"learned, at the floor", 0, {100 * kMillisecond}, 20 * kSecond, kSecond},
      // By 27 s the node of 1 s is STALE, and cannot be raised again; the
      // node of 5 s is not yet, nor is a node not heard yet, which would
      // take the fleet's median.
      {"a STALE node's is not in force", 0, {kSecond, 5 * kSecond}, 27 * kSecond, 15 * kSecond},
  };
  for (const Case& c : cases) {
    NodeTracker tracker({}, c.fixed);
    std::vector<Event> events;
    for (std::size_t i = 0; i < c.periods.size(); ++i) {
      int count = static_cast<int>(20 * kSecond / c.periods[i]) + 1;
      feed(tracker, "pbx-0" + std::to_string(i + 1), 0, c.periods[i], count, events);
    }
    tracker.judgeStale(at(c.judgedAt), events);
    EXPECT_EQ(tracker.shortestLimit(), c.want) << c.what << ": " << describe(events);
  }
}

TEST(NodeTracker, CountsViolationsAgainstTheNodeOfTheSubjectAndKeepsItsLast) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  tracker.onViolation("pbx-07", ViolationKind::kJSON, "не JSON: пусто", at(0), events);
  tracker.onViolation("pbx-07", ViolationKind::kRange, "idle_cpu 150 вне 0–100", at(kSecond),
                      events);
  tracker.onViolation("pbx-07", ViolationKind::kRange, "idle_cpu 151 вне 0–100", at(2 * kSecond),
                      events);
  tracker.onViolation("", ViolationKind::kSubject, "тема", at(0), events);
  tracker.onRecord(healthy("pbx-01", 0), -4, at(0), events);
  tracker.onRecord(healthy("pbx-01", 0), 2, at(kSecond), events);
  ASSERT_NE(tracker.find("pbx-07"), nullptr);
  EXPECT_EQ(tracker.find("pbx-07")->violations, 3);
  ViolationCounts kinds{};
  kinds[static_cast<std::size_t>(ViolationKind::kJSON) - 1] = 1;
  kinds[static_cast<std::size_t>(ViolationKind::kRange) - 1] = 2;
  EXPECT_EQ(tracker.find("pbx-07")->violationKinds, kinds);
  const LastViolation& last = tracker.find("pbx-07")->lastViolation;
  EXPECT_EQ(last.kind, ViolationKind::kRange);
  EXPECT_EQ(last.reason, "idle_cpu 151 вне 0–100");
  EXPECT_EQ(last.at, at(2 * kSecond).mono);
  EXPECT_EQ(last.inARow, 2);
  EXPECT_EQ(tracker.find("pbx-07")->records, 0);
  EXPECT_EQ(tracker.unnamedViolations(), 1);
  EXPECT_EQ(tracker.unnamedViolationKinds()[static_cast<std::size_t>(ViolationKind::kSubject) - 1],
            1);
  EXPECT_EQ(tracker.find("pbx-01")->maxSkew, 4);
  // A node with no sound record is never judged stale.
  tracker.judgeStale(at(kMinute), events);
  EXPECT_EQ(describe(events), "+STALE pbx-01;");
  ASSERT_EQ(tracker.nodes().size(), 2u);
  EXPECT_EQ(tracker.nodes()[0].id, "pbx-07");
}

}  // namespace
}  // namespace emu

namespace emu {
namespace {

TEST(NodeTracker, FindsEachOfTenThousandNodesAndNoOther) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  for (int i = 0; i < 10000; ++i) {
    tracker.onRecord(healthy("node-" + std::to_string(i), 0), 0, at(i * kMillisecond), events);
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 10000; ++i) {
      tracker.onRecord(healthy("node-" + std::to_string(i), 0), 0, at(kMinute), events);
    }
  }
  ASSERT_EQ(tracker.nodes().size(), 10000u);
  for (int i = 0; i < 10000; i += 997) {
    const NodeState* n = tracker.find("node-" + std::to_string(i));
    ASSERT_NE(n, nullptr) << i;
    EXPECT_EQ(n->id, "node-" + std::to_string(i));
    EXPECT_EQ(n->records, 3);
  }
  EXPECT_EQ(tracker.find("node-10000"), nullptr);
  EXPECT_EQ(tracker.find(""), nullptr);
}

}  // namespace
}  // namespace emu

namespace emu {
namespace {

TEST(NodeTracker, AnExpectedNodeNeverHeardIsMissingOnceTheLimitPassesUntilItsFirstRecord) {
  struct Case {
    const char* what;
    Duration fixedStale;
    bool fleetHeard;  // pbx-01 gives a gap of 1 s: limit 3 s
    Duration raisedAfter;
  };
  const Case cases[] = {
      {"-stale given", 2 * kSecond, false, 2 * kSecond},
      {"the fleet's gap", 0, true, 3 * kSecond},
      {"nothing known", 0, false, 15 * kSecond},
  };
  for (const Case& c : cases) {
    NodeTracker tracker({}, c.fixedStale);
    std::vector<Event> events;
    tracker.expect({"pbx-01", "pbx-09"}, at(0));
    if (c.fleetHeard) feed(tracker, "pbx-01", 0, kSecond, 2, events);
    Duration last = c.fleetHeard ? kSecond : 0;
    for (Duration t = last; t <= c.raisedAfter; t += 100 * kMillisecond) {
      if (c.fleetHeard && t - last >= kSecond) {
        feed(tracker, "pbx-01", t, kSecond, 1, events);
        last = t;
      }
      tracker.judgeStale(at(t), events);
    }
    EXPECT_EQ(describe(events), "") << c.what;
    tracker.judgeStale(at(c.raisedAfter + kMillisecond), events);
    std::string want = c.fleetHeard ? "+MISSING pbx-09;" : "+MISSING pbx-01;+MISSING pbx-09;";
    EXPECT_EQ(describe(events), want) << c.what;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().limit, c.raisedAfter) << c.what;

    events.clear();
    tracker.onRecord(healthy("pbx-09", 0), 0, at(c.raisedAfter + kSecond), events);
    EXPECT_EQ(describe(events), "-MISSING pbx-09;") << c.what;
    EXPECT_FALSE(tracker.find("pbx-09")->on.has(Condition::kMissing));
  }
}

TEST(NodeTracker, MissingCountsOnlyTheTimeTheWatchersConnectionWasUp) {
  NodeTracker tracker({}, 2 * kSecond);
  std::vector<Event> events;
  tracker.expect({"pbx-09"}, at(0));
  tracker.onLink(false, at(kSecond));
  tracker.judgeStale(at(10 * kSecond), events);
  tracker.onLink(true, at(10 * kSecond));
  tracker.judgeStale(at(12 * kSecond), events);
  EXPECT_EQ(describe(events), "");
  tracker.judgeStale(at(12 * kSecond + 1), events);
  EXPECT_EQ(describe(events), "+MISSING pbx-09;");
}

TEST(NodeTracker, TracksAtMostTheLimitAndCountsTheRestWithOneEvent) {
  NodeTracker tracker({}, 0, 3);
  std::vector<Event> events;
  tracker.expect({"pbx-01"}, at(0));
  for (int i = 0; i < 6; ++i) {
    tracker.onRecord(healthy("node-" + std::to_string(i), 0), 0, at(i * kMillisecond), events);
  }
  tracker.onViolation("node-9", ViolationKind::kJSON, "не JSON", at(kSecond), events);
  tracker.onRecord(healthy("node-0", 0), 0, at(kSecond), events);
  ASSERT_EQ(tracker.nodes().size(), 3u);
  EXPECT_EQ(tracker.find("node-0")->records, 2);
  EXPECT_EQ(tracker.find("node-2"), nullptr);
  EXPECT_EQ(tracker.refusedRecords(), 5);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::Kind::kNodeLimit);
  EXPECT_EQ(events[0].node, "node-2");
  EXPECT_EQ(events[0].count, 3);
}

// Silence must not end by itself: with room to spare a node silent for 20
// minutes stays, STALE all along.
TEST(NodeTracker, ANodeSilentForLongStaysKnownWhileThereIsRoom) {
  NodeTracker tracker({}, 0, 3);
  std::vector<Event> events;
  feed(tracker, "pbx-77", 0, kSecond, 3, events);
  for (Duration t = 0; t <= 20 * kMinute; t += kSecond) tracker.judgeStale(at(t), events);
  tracker.onRecord(healthy("pbx-78", 0), 0, at(20 * kMinute), events);
  const NodeState* n = tracker.find("pbx-77");
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->on.has(Condition::kStale));
  EXPECT_EQ(n->tally(Condition::kStale).raised, 1);
  EXPECT_EQ(tracker.forgotten(), 0);
  EXPECT_EQ(describe(events), "+STALE pbx-77;");
}

// A full table gives a new id the place of the node silent longest, once it
// has been STALE for longer than the floor (its limit is 3 s: ten times it
// is less), never an expected node's; with none such the new id is only
// counted.
TEST(NodeTracker, AFullTableForgetsTheNodeSilentLongestOnceItWasStaleLongEnough) {
  NodeTracker tracker({}, 0, 3);
  std::vector<Event> events;
  tracker.expect({"pbx-01"}, at(0));
  feed(tracker, "pbx-01", 0, kSecond, 3, events);
  feed(tracker, "pbx-77", 0, kSecond, 3, events);            // silent from 2 s
  feed(tracker, "pbx-78", 3 * kSecond, kSecond, 3, events);  // silent from 5 s
  for (Duration t = 0; t <= 20 * kMinute; t += kSecond) tracker.judgeStale(at(t), events);
  // pbx-77 went STALE at 5 s: at 10 min 5 s it has been STALE only the
  // documented floor of 10 minutes, and a moment later longer than it.
  events.clear();
  tracker.onRecord(healthy("new-1", 0), 0, at(10 * kMinute + 5 * kSecond), events);
  EXPECT_EQ(tracker.find("new-1"), nullptr);
  EXPECT_EQ(tracker.refusedRecords(), 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::Kind::kNodeLimit);
  {
    NodeTracker past({}, 0, 3);
    std::vector<Event> seen;
    feed(past, "pbx-77", 0, kSecond, 3, seen);
    feed(past, "pbx-78", 0, kSecond, 3, seen);
    feed(past, "pbx-79", 0, kSecond, 3, seen);
    for (Duration t = 0; t <= 10 * kMinute + 5 * kSecond; t += kSecond)
      past.judgeStale(at(t), seen);
    past.onRecord(healthy("new-1", 0), 0, at(10 * kMinute + 5 * kSecond + 1), seen);
    EXPECT_NE(past.find("new-1"), nullptr) << "STALE for longer than 10 minutes, a node goes";
  }

  events.clear();
  tracker.onRecord(healthy("new-1", 0), 0, at(20 * kMinute), events);
  tracker.onRecord(healthy("new-2", 0), 0, at(20 * kMinute), events);
  tracker.onRecord(healthy("new-3", 0), 0, at(20 * kMinute), events);
  EXPECT_EQ(tracker.find("pbx-77"), nullptr);
  EXPECT_EQ(tracker.find("pbx-78"), nullptr);
  ASSERT_NE(tracker.find("pbx-01"), nullptr) << "an expected node never leaves";
  ASSERT_NE(tracker.find("new-1"), nullptr);
  ASSERT_NE(tracker.find("new-2"), nullptr);
  EXPECT_EQ(tracker.find("new-3"), nullptr) << "no node left that may go";
  EXPECT_EQ(tracker.forgotten(), 2);
  EXPECT_EQ(tracker.refusedRecords(), 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Event::Kind::kNodeForgotten);
  EXPECT_EQ(events[0].node, "pbx-77") << "the one silent longest goes first";
  EXPECT_EQ(events[0].silence, 20 * kMinute - 2 * kSecond);
  EXPECT_EQ(events[0].limit, 3 * kSecond);
  EXPECT_EQ(events[0].count, 3);
  EXPECT_EQ(events[0].wall, at(20 * kMinute).wall);
  EXPECT_EQ(events[1].kind, Event::Kind::kNodeForgotten);
  EXPECT_EQ(events[1].node, "pbx-78");
  EXPECT_EQ(tracker.find("new-1")->records, 1);
  EXPECT_EQ(tracker.find("pbx-01")->records, 3);

  // A forgotten node that comes back is a new one, when there is room.
  for (Duration t = 20 * kMinute; t <= 40 * kMinute; t += kSecond)
    tracker.judgeStale(at(t), events);
  tracker.onRecord(healthy("pbx-77", 0), 0, at(40 * kMinute), events);
  ASSERT_NE(tracker.find("pbx-77"), nullptr);
  EXPECT_EQ(tracker.find("pbx-77")->records, 1);
}

// An id that sent nothing but broken records is never STALE; silent for
// longer than the floor, it gives its place as well.
TEST(NodeTracker, ANodeOfBrokenRecordsOnlyGivesItsPlaceAfterTheFloorsSilence) {
  NodeTracker tracker({}, 0, 1);
  std::vector<Event> events;
  tracker.onViolation("junk-1", ViolationKind::kJSON, "не JSON", at(0), events);
  // Room is looked for at most once a second: the floor of 10 minutes
  // itself, then a second and a moment past it.
  tracker.onRecord(healthy("pbx-01", 0), 0, at(10 * kMinute), events);
  EXPECT_EQ(tracker.find("pbx-01"), nullptr);
  tracker.onRecord(healthy("pbx-01", 0), 0, at(10 * kMinute + kSecond + 1), events);
  ASSERT_NE(tracker.find("pbx-01"), nullptr);
  EXPECT_EQ(tracker.find("junk-1"), nullptr);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, Event::Kind::kNodeForgotten);
  EXPECT_EQ(events[1].node, "junk-1");
  EXPECT_EQ(events[1].silence, 10 * kMinute + kSecond + 1);
}

TEST(NodeTracker, ForgettingWaitsTenTimesALongStaleLimit) {
  // -stale 2m: STALE from 2 m 1 s, and it may go 20 min after that.
  NodeTracker tracker({}, 2 * kMinute, 1);
  std::vector<Event> events;
  feed(tracker, "pbx-05", 0, kSecond, 2, events);
  for (Duration t = 0; t <= 23 * kMinute; t += kSecond) tracker.judgeStale(at(t), events);
  Duration staleFrom = kSecond + 2 * kMinute;
  tracker.onRecord(healthy("pbx-06", 0), 0, at(staleFrom + 20 * kMinute), events);
  ASSERT_NE(tracker.find("pbx-05"), nullptr);
  tracker.onRecord(healthy("pbx-06", 0), 0, at(staleFrom + 20 * kMinute + kSecond), events);
  EXPECT_EQ(tracker.find("pbx-05"), nullptr);
  EXPECT_NE(tracker.find("pbx-06"), nullptr);
}

// Each departure moves the last node into the forgotten one's place and
// takes its entry out of the index: after many of them every node left,
// old or new, is still found, and no forgotten one.
TEST(NodeTracker, FindsEveryNodeLeftAfterManyDepartures) {
  constexpr int kOld = 3000, kNew = 1500;
  NodeTracker tracker({}, 0, kOld);
  std::vector<Event> events;
  for (int i = 0; i < kOld; ++i) {
    // The odd ones fall silent later, so the even ones, silent longest, go.
    Duration from = (i % 2) * 10 * kSecond;
    feed(tracker, "old-" + std::to_string(i), from, kSecond, 2, events);
  }
  for (Duration t = 0; t <= 20 * kMinute; t += kSecond) tracker.judgeStale(at(t), events);
  for (int i = 0; i < kNew; ++i) {
    tracker.onRecord(healthy("new-" + std::to_string(i), 0), 0, at(20 * kMinute), events);
  }
  ASSERT_EQ(tracker.forgotten(), kNew);
  ASSERT_EQ(tracker.nodes().size(), static_cast<std::size_t>(kOld));
  for (int i = 0; i < kOld; ++i) {
    std::string id = "old-" + std::to_string(i);
    const NodeState* n = tracker.find(id);
    if (i % 2 == 0) {
      EXPECT_EQ(n, nullptr) << id;
    } else {
      ASSERT_NE(n, nullptr) << id;
      EXPECT_EQ(n->id, id);
    }
  }
  for (int i = 0; i < kNew; ++i) {
    std::string id = "new-" + std::to_string(i);
    const NodeState* n = tracker.find(id);
    ASSERT_NE(n, nullptr) << id;
    EXPECT_EQ(n->id, id);
  }
  EXPECT_EQ(tracker.refusedRecords(), 0);
}

// Ten times a stale limit of a century does not fit the clock's count: the
// wait saturates, and the node stays instead of going at once.
TEST(NodeTracker, ForgettingAfterAHugeStaleLimitNeverComesRoundToNow) {
  constexpr Duration kCentury = 100 * 365 * 24 * kHour;
  NodeTracker tracker({}, kCentury, 1);
  std::vector<Event> events;
  feed(tracker, "pbx-05", 0, kSecond, 2, events);
  tracker.judgeStale(at(kCentury + 2 * kSecond), events);
  ASSERT_TRUE(tracker.find("pbx-05")->on.has(Condition::kStale));
  tracker.onRecord(healthy("pbx-06", 0), 0, at(kCentury + kMinute), events);
  EXPECT_NE(tracker.find("pbx-05"), nullptr);
  EXPECT_EQ(tracker.find("pbx-06"), nullptr);
}

// A STALE node has no current values: its value conditions end with the
// silence, told as ended by it, and its next record raises them afresh.
// Records of `id` every `period` over [from, to), the tracker looking every
// second between them, as the watch loop does; returns the time after.
Duration feedLooking(NodeTracker& tracker, const std::string& id, Duration from, Duration to,
                     Duration period, std::vector<Event>& out) {
  Duration next = from;
  for (Duration t = from; t < to; t += kSecond) {
    for (; next <= t; next += period) {
      tracker.onRecord(healthy(id, (kEpoch + next) / kSecond), 0, at(next), out);
    }
    tracker.judgeStale(at(t), out);
  }
  return to;
}

std::int64_t raisedOf(const std::vector<Event>& events, Condition c) {
  return std::count_if(events.begin(), events.end(), [&](const Event& e) {
    return e.kind == Event::Kind::kRaised && e.condition == c;
  });
}

// A node whose reporting slows sixty times is not learned as normal: its
// limit stops growing at four of its first periods, each of its long
// silences is STALE, and after a minute under a quarter of its first rate
// it is SLOW, once, until it reports at its rate again.
TEST(NodeTracker, ANodeThatSlowsFarIsSlowAndItsLimitStopsGrowing) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  Duration t = feedLooking(tracker, "pbx-01", 0, 30 * kSecond, kSecond, events);
  ASSERT_NE(tracker.find("pbx-01"), nullptr);
  EXPECT_EQ(tracker.find("pbx-01")->firstPeriod, kSecond);
  EXPECT_EQ(describe(events), "");
  t = feedLooking(tracker, "pbx-01", t, t + 20 * kMinute, kMinute, events);
  EXPECT_EQ(tracker.staleLimit(*tracker.find("pbx-01")), 12 * kSecond);
  EXPECT_GE(raisedOf(events, Condition::kStale), 19);
  EXPECT_EQ(raisedOf(events, Condition::kSlow), 1);
  auto slow = std::find_if(events.begin(), events.end(),
                           [](const Event& e) { return e.condition == Condition::kSlow; });
  ASSERT_NE(slow, events.end());
  EXPECT_EQ(slow->normal, kSecond);
  EXPECT_GE(slow->period, kMinute / 2) << "about its new period";
  EXPECT_TRUE(tracker.find("pbx-01")->on.has(Condition::kSlow));

  events.clear();
  feedLooking(tracker, "pbx-01", t, t + 30 * kSecond, kSecond, events);
  EXPECT_FALSE(tracker.find("pbx-01")->on.has(Condition::kSlow));
  EXPECT_EQ(describe(events), "-STALE pbx-01;-SLOW pbx-01;");
}

// Slowed less than to a quarter of its rate, a node is neither SLOW nor,
// within four of its first periods, STALE.
TEST(NodeTracker, ANodeThatSlowsALittleIsNeitherSlowNorStale) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  Duration t = feedLooking(tracker, "pbx-01", 0, 30 * kSecond, kSecond, events);
  feedLooking(tracker, "pbx-01", t, t + 10 * kMinute, 3 * kSecond, events);
  EXPECT_EQ(describe(events), "");
  EXPECT_EQ(tracker.staleLimit(*tracker.find("pbx-01")), 9 * kSecond);
}

TEST(NodeTracker, StaleEndsTheValueConditionsUntilTheNextRecord) {
  NodeTracker tracker({}, 0);
  std::vector<Event> events;
  nodeMetric m = healthy("pbx-03", 0);
  m.ActiveCalls = 250;
  m.Status = "down";
  for (int i = 0; i < 3; ++i) tracker.onRecord(m, 0, at(i * kSecond), events);
  tracker.judgeStale(at(5 * kSecond + 1), events);
  ASSERT_EQ(describe(events),
            "+DOWN pbx-03;+OVERLOAD pbx-03;+STALE pbx-03;-DOWN pbx-03;-OVERLOAD pbx-03;");
  EXPECT_TRUE(events[3].silenced);
  EXPECT_TRUE(events[4].silenced);
  EXPECT_EQ(events[4].lasted, 5 * kSecond + 1);
  const NodeState& n = *tracker.find("pbx-03");
  EXPECT_FALSE(n.active().has(Condition::kOverload));
  EXPECT_FALSE(n.on.has(Condition::kDown));

  events.clear();
  m.Status = "ok";
  tracker.onRecord(m, 0, at(8 * kSecond), events);
  ASSERT_EQ(describe(events), "-STALE pbx-03;+OVERLOAD pbx-03;");
  EXPECT_FALSE(events[0].silenced);
  EXPECT_EQ(n.tally(Condition::kOverload).raised, 2);
}

}  // namespace
}  // namespace emu

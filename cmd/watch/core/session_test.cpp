#include "cmd/watch/core/session.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cmd/watch/text/event_format.h"
#include "cmd/watch/text/summary.h"
#include "lib/exit_status.h"
#include "lib/random.h"
#include "lib/wire.h"

namespace emu {
namespace {

constexpr std::int64_t kStart = 1767225600;

Instant at(Duration t) { return {kSecond + t, kStart * kSecond + t}; }

std::string payloadOf(const nodeSpec& description, Duration t) {
  SeededRandom random(20261221);
  nodeMetric m = generate(description, random, [] { return kStart; });
  m.TS = kStart + t / kSecond;
  std::string payload, error;
  EXPECT_TRUE(encodePayload(m, payload, error));
  return payload;
}

std::vector<std::string> messages(WatchSession& session) {
  std::vector<std::string> out;
  for (const Event& e : session.takeEvents()) out.push_back(eventMessage(e));
  return out;
}

TEST(WatchSession, ChecksTracksAndJudgesEveryMessage) {
  SessionSettings settings;
  settings.expect = "overload";
  WatchSession session(settings, at(0));
  for (int i = 0; i < 5; ++i) {
    for (const nodeSpec& description : scenarioOverload()) {
      session.onMessage(subjectFor(description.nodeID), payloadOf(description, i * kSecond),
                        at(i * kSecond));
    }
    session.onTick(at(i * kSecond));
  }
  std::vector<std::string> events = messages(session);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].substr(0, events[0].find(" idle")), "OVERLOAD pbx-03 поднято: calls=250/250");
  EXPECT_EQ(session.records(), 15);
  EXPECT_EQ(session.violations(), 0);

  Summary s = session.summary(at(5 * kSecond), 0);
  EXPECT_EQ(s.exitStatus(), 0) << summaryText(s);
  ASSERT_EQ(s.nodes.size(), 3u);
  EXPECT_EQ(s.nodes[0].id, "pbx-03") << "the worst first";
  EXPECT_EQ(s.nodes[0].meanPeriod, kSecond);
  EXPECT_EQ(s.nodes[1].id, "pbx-01");
  EXPECT_EQ(s.nodes[0].conditions[static_cast<std::size_t>(Condition::kOverload)].total,
            5 * kSecond);
}

TEST(WatchSession, ReportsViolationsWithTheirReasonAndTheStartOfThePayload) {
  WatchSession session({}, at(0));
  std::string longJunk(100, 'x');
  session.onMessage("korvo.metrics.pbx-01", longJunk, at(0));
  session.onMessage("korvo.metrics", "{}", at(0));
  std::vector<Event> events = session.takeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Event::Kind::kViolation);
  EXPECT_EQ(events[0].node, "pbx-01");
  EXPECT_EQ(events[0].violation, ViolationKind::kJSON);
  EXPECT_EQ(events[0].head, std::string(kPayloadHeadBytes, 'x'));
  EXPECT_EQ(events[1].node, "");
  EXPECT_EQ(events[1].violation, ViolationKind::kSubject);

  Summary s = session.summary(at(kSecond), 0);
  EXPECT_EQ(s.violations, 2);
  EXPECT_EQ(s.unnamedViolations, 1);
  EXPECT_EQ(s.exitStatus(), kExitCheckFailed);
}

TEST(WatchSession, ShowsAFewViolationsASecondAndCountsTheRest) {
  WatchSession session({}, at(0));
  auto subject = [](int i) { return "korvo.metrics.x" + std::to_string(i); };
  for (int i = 0; i < 1000; ++i) session.onMessage(subject(i), "junk", at(i * kMicrosecond));
  session.onTick(at(500 * kMillisecond));
  EXPECT_EQ(session.takeEvents().size(), 20u);
  session.onTick(at(kSecond));
  std::vector<std::string> events = messages(session);
  EXPECT_EQ(events,
            (std::vector<std::string>{"CONTRACT ещё 980 нарушений за секунду не показаны"}));
  session.onMessage(subject(1000), "junk", at(kSecond + 1));
  EXPECT_EQ(session.takeEvents().size(), 1u) << "a new second shows violations again";
  EXPECT_EQ(session.violations(), 1001);
}

TEST(WatchSession, AViolationLineShowsItsSubjectOneWay) {
  struct Case {
    std::string subject;
    std::string shown;  // as each mention of it in the line reads
    std::size_t mentions;
  };
  const Case cases[] = {
      {"korvo.metrics.pbx\xff", "\"korvo.metrics.pbx\\xff\"", 2},        // node-id
      {"korvo.metrics.pbx\xff.01", "\"korvo.metrics.pbx\\xff.01\"", 2},  // subject
      {"korvo.metrics.pbx-02", "korvo.metrics.pbx-02", 2},               // node-id
  };
  for (const Case& c : cases) {
    WatchSession session({}, at(0));
    session.onMessage(c.subject, payloadOf(scenarioNormal().front(), 0), at(0));
    std::vector<std::string> lines = messages(session);
    ASSERT_EQ(lines.size(), 1u) << c.subject;
    std::size_t mentions = 0;
    for (std::size_t i = lines[0].find(c.shown); i != std::string::npos;
         i = lines[0].find(c.shown, i + 1)) {
      ++mentions;
    }
    EXPECT_EQ(mentions, c.mentions) << lines[0];
    EXPECT_EQ(lines[0].find('\xff'), std::string::npos) << "no raw byte: " << lines[0];
  }
}

TEST(WatchSession, CountsRepeatsOfANodesViolationKindAndShowsThemOncePerInterval) {
  WatchSession session({}, at(0));
  // The same bad record every second for 25 s, and once a record of another kind.
  for (int i = 0; i < 25; ++i) {
    Instant now = at(i * kSecond);
    session.onMessage("korvo.metrics.pbx-01", "junk", now);
    if (i == 3) session.onMessage("korvo.metrics.pbx-01", "[]", now);
    session.onTick(now);
  }
  std::vector<std::string> events = messages(session);
  ASSERT_EQ(events.size(), 4u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0].substr(0, 38), "CONTRACT korvo.metrics.pbx-01 (json): ");
  EXPECT_EQ(events[1].substr(0, 41), "CONTRACT korvo.metrics.pbx-01 (members): ");
  EXPECT_EQ(events[2],
            "CONTRACT korvo.metrics.pbx-01 (json): ещё 10 нарушений того же вида за 10s, "
            "последнее: не JSON: нарушена структура");
  EXPECT_EQ(events[3], events[2]);
  // The end tells the count so far; a quiet interval ends the count.
  session.onEnd(at(25 * kSecond));
  EXPECT_EQ(messages(session),
            (std::vector<std::string>{"CONTRACT korvo.metrics.pbx-01 (json): ещё 4 нарушения того "
                                      "же вида за 5s, последнее: не JSON: нарушена структура"}));
  session.onTick(at(40 * kSecond));
  session.onMessage("korvo.metrics.pbx-01", "junk", at(41 * kSecond));
  events = messages(session);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].find("ещё"), std::string::npos) << events[0];
  EXPECT_EQ(session.violations(), 27);
}

constexpr Duration kTick = 200 * kMillisecond;

// The lines of violations told in each second of the wall clock, and the
// violations those lines account for.
struct ViolationLines {
  std::map<std::int64_t, std::int64_t> shownPerSecond;  // violation and repeat lines
  std::map<std::int64_t, std::int64_t> suppressedPerSecond;
  std::set<std::string> shownSubjects;
  std::int64_t accounted = 0;
  std::int64_t repeatsOfUnshownSubjects = 0;

  void take(WatchSession& session) {
    for (const Event& e : session.takeEvents()) {
      std::int64_t second = e.wall / kSecond;
      if (e.kind == Event::Kind::kViolation) {
        ++shownPerSecond[second];
        shownSubjects.insert(e.subject);
        ++accounted;
      } else if (e.kind == Event::Kind::kRepeated) {
        ++shownPerSecond[second];
        if (!shownSubjects.contains(e.subject)) ++repeatsOfUnshownSubjects;
        accounted += e.count;
      } else if (e.kind == Event::Kind::kSuppressed) {
        ++suppressedPerSecond[second];
        accounted += e.count;
      }
    }
  }
};

TEST(WatchSession, RepeatLinesShareTheSecondsBudgetAndComeOnlyForShownPairs) {
  struct Case {
    const char* what;
    int subjects;
    int seconds;
  };
  const Case cases[] = {
      {"a flood of 10,000 subjects", 10000, 35},
      {"fewer pairs than the budget", 15, 35},
      {"a little more than the budget", 30, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatchSession session({}, at(0));
    ViolationLines lines;
    for (Duration t = 0; t < c.seconds * kSecond; t += kTick) {
      if (t % kSecond == 0) {
        for (int i = 0; i < c.subjects; ++i) {
          session.onMessage("korvo.metrics.x" + std::to_string(i), "junk", at(t + i));
        }
      }
      session.onTick(at(t + kTick - 1));
      lines.take(session);
    }
    ASSERT_FALSE(lines.shownPerSecond.empty());
    for (auto [second, shown] : lines.shownPerSecond) {
      EXPECT_LE(shown, kViolationsShownPerSecond) << "second " << second - kStart;
    }
    for (auto [second, told] : lines.suppressedPerSecond) {
      EXPECT_EQ(told, 1) << "second " << second - kStart;
    }
    // The end tells what is left at once, within the budget too.
    session.onEnd(at(c.seconds * kSecond));
    lines.take(session);
    EXPECT_LE(lines.shownPerSecond[kStart + c.seconds], kViolationsShownPerSecond);
    EXPECT_EQ(lines.repeatsOfUnshownSubjects, 0);
    EXPECT_EQ(lines.accounted, session.violations()) << "every violation shown or counted";
    EXPECT_EQ(session.violations(), std::int64_t{c.subjects} * c.seconds);
  }
}

TEST(WatchSession, AViolationNotShownIsShownWholeWhenTheBudgetAllowsAgain) {
  WatchSession session({}, at(0));
  auto subject = [](int i) { return "korvo.metrics.x" + std::to_string(i); };
  for (int i = 0; i <= kViolationsShownPerSecond; ++i) session.onMessage(subject(i), "junk", at(i));
  std::vector<Event> first = session.takeEvents();
  ASSERT_EQ(first.size(), std::size_t{kViolationsShownPerSecond});
  // The one not shown is counted, and its next violation is a first one.
  session.onMessage(subject(kViolationsShownPerSecond), "junk", at(kSecond));
  std::vector<Event> next = session.takeEvents();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].kind, Event::Kind::kSuppressed);
  EXPECT_EQ(next[0].count, 1);
  EXPECT_EQ(next[1].kind, Event::Kind::kViolation);
  EXPECT_EQ(next[1].subject, subject(kViolationsShownPerSecond));
}

TEST(WatchSession, RepeatsPastTheBudgetAtTheEndAreCountedAsNotShown) {
  WatchSession session({}, at(0));
  constexpr int kPairs = 2 * kViolationsShownPerSecond;
  // Twice the budget's pairs shown over two seconds, each repeated once.
  for (int i = 0; i < kPairs; ++i) {
    Duration t = (i / kViolationsShownPerSecond) * kSecond + i;
    session.onMessage("korvo.metrics.x" + std::to_string(i), "junk", at(t));
    session.onMessage("korvo.metrics.x" + std::to_string(i), "junk", at(t + 1));
  }
  session.takeEvents();
  session.onEnd(at(3 * kSecond));
  std::vector<Event> end = session.takeEvents();
  ASSERT_EQ(end.size(), std::size_t{kViolationsShownPerSecond} + 1);
  for (std::size_t i = 0; i + 1 < end.size(); ++i) {
    EXPECT_EQ(end[i].kind, Event::Kind::kRepeated);
    EXPECT_EQ(end[i].count, 1);
  }
  EXPECT_EQ(end.back().kind, Event::Kind::kSuppressed);
  EXPECT_EQ(end.back().count, kPairs - kViolationsShownPerSecond);
}

TEST(WatchSession, CountsOutagesOfItsOwnLinkAndRaisesNoStaleMeanwhile) {
  WatchSession session({}, at(0));
  nodeSpec description = scenarioNormal().front();
  for (int i = 0; i < 4; ++i) {
    session.onMessage("korvo.metrics.pbx-01", payloadOf(description, i * kSecond), at(i * kSecond));
  }
  session.onLink(LinkState::kReconnecting, at(4 * kSecond));
  EXPECT_EQ(session.link(), LinkState::kReconnecting);
  session.onTick(at(10 * kSecond));
  session.onLink(LinkState::kConnected, at(12 * kSecond));
  session.onTick(at(13 * kSecond));
  // The connection lost and restored, and no STALE.
  EXPECT_EQ(messages(session), (std::vector<std::string>{"соединение потеряно, переподключение",
                                                         "соединение восстановлено через 8s"}));

  Summary s = session.summary(at(14 * kSecond), 3);
  EXPECT_EQ(s.outages, 1);
  EXPECT_EQ(s.offline, 8 * kSecond);
  EXPECT_EQ(s.dropped, 3);
  // What the window could not see fails it, however clean the rest.
  EXPECT_EQ(s.exitStatus(), kExitCheckFailed);
  EXPECT_EQ(summaryReasons(s),
            (std::vector<std::string>{"обрыв связи с NATS в окне: 1 раз, без связи 8s"}));
}

// The session ticked every 200 ms from `from` to `until`, and pbx-01 heard
// at every multiple of `period` among those ticks.
void tickWithRecords(WatchSession& session, Duration period, Duration from, Duration until) {
  nodeSpec description = scenarioNormal().front();
  for (Duration t = from; t <= until; t += kTick) {
    if (t % period == 0) {
      session.onMessage("korvo.metrics.pbx-01", payloadOf(description, t), at(t));
    }
    session.onTick(at(t));
  }
}

std::vector<Event::Kind> kindsOf(const std::vector<Event>& events) {
  std::vector<Event::Kind> kinds;
  for (const Event& e : events) kinds.push_back(e.kind);
  return kinds;
}

TEST(WatchSession, AJumpOfItsOwnClockPastTheToleranceIsItsPauseNotTheFleetsSilence) {
  struct Case {
    const char* what;
    Duration period;  // of pbx-01's records
    Duration stale;   // -stale; 0 for the automatic limit
    Duration tick;    // as the session is told; 0 for no period
    Duration jump;    // from the tick at 20 s to the next
    bool pause;
    bool staleRaised;
  };
  const Case cases[] = {
      {"under the floor of a second", 400 * kMillisecond, 2 * kSecond, kTick, kSecond, false,
       false},
      {"under a quarter of -stale 8s", 400 * kMillisecond, 8 * kSecond, kTick, 2 * kSecond, false,
       false},
      {"past a quarter of -stale 8s", 400 * kMillisecond, 8 * kSecond, kTick, 2 * kSecond + kTick,
       true, false},
      {"three limits of -stale 2s", 400 * kMillisecond, 2 * kSecond, kTick, 6 * kSecond, true,
       false},
      {"three learned limits of 1.2s", 400 * kMillisecond, 0, kTick, 3600 * kMillisecond, true,
       false},
      {"under a quarter of a learned 15s", 5 * kSecond, 0, kTick, 3600 * kMillisecond, false,
       false},
      {"past a quarter of a learned 15s", 5 * kSecond, 0, kTick, 8 * kSecond, true, false},
      {"no period to tell a pause by", 400 * kMillisecond, 2 * kSecond, 0, 6 * kSecond, false,
       true},
  };
  for (const Case& c : cases) {
    SessionSettings settings;
    settings.staleLimit = c.stale;
    settings.tick = c.tick;
    settings.failOn.add(Condition::kStale);
    WatchSession session(settings, at(0));
    tickWithRecords(session, c.period, 0, 20 * kSecond);
    ASSERT_EQ(kindsOf(session.takeEvents()), std::vector<Event::Kind>{}) << c.what;

    // The tick after the jump comes before the records queued meanwhile.
    Duration back = 20 * kSecond + c.jump;
    session.onTick(at(back));
    std::vector<Event> events = session.takeEvents();
    std::vector<Event::Kind> want;
    if (c.pause) want.push_back(Event::Kind::kPaused);
    if (c.staleRaised) want.push_back(Event::Kind::kRaised);
    ASSERT_EQ(kindsOf(events), want) << c.what;
    if (c.pause) {
      EXPECT_EQ(events[0].lasted, c.jump) << c.what;
    }
    // The records of the pause come at once, then on time: none is lost
    // and none raises anything.
    nodeSpec description = scenarioNormal().front();
    std::int64_t before = session.records();
    for (Duration made = 20 * kSecond + c.period; made <= back; made += c.period) {
      session.onMessage("korvo.metrics.pbx-01", payloadOf(description, made),
                        at(back + kMillisecond));
    }
    EXPECT_EQ(session.records() - before, c.jump / c.period) << c.what;
    Duration end = back + 10 * kSecond;
    tickWithRecords(session, c.period, back + kTick, end);
    std::vector<Event::Kind> after;
    if (c.staleRaised) after.push_back(Event::Kind::kCleared);
    EXPECT_EQ(kindsOf(session.takeEvents()), after) << c.what;

    Summary s = session.summary(at(end), 0);
    EXPECT_EQ(s.pauses, c.pause ? 1 : 0) << c.what;
    EXPECT_EQ(s.paused, c.pause ? c.jump : 0) << c.what;
    EXPECT_EQ(session.metrics(0).pauses, c.pause ? 1 : 0) << c.what;
    EXPECT_EQ(session.metrics(0).paused, c.pause ? c.jump : 0) << c.what;
    // A pause is time the window did not see, as an outage is.
    bool passes = !c.pause && !c.staleRaised;
    EXPECT_EQ(s.exitStatus(), passes ? kExitSuccess : kExitCheckFailed) << c.what;
    if (c.pause) {
      EXPECT_EQ(
          summaryReasons(s),
          (std::vector<std::string>{"наблюдатель не работал в окне: 1 раз, всего " +
                                    formatBriefDuration(c.jump) + " (остановлен или заморожен)"}))
          << c.what;
    }
  }
}

TEST(WatchSession, APauseBeforeTheLinksLossIsTheWatchersAndOneWithinTheOutageIsNot) {
  SessionSettings settings;
  settings.staleLimit = 2 * kSecond;
  settings.tick = kTick;
  WatchSession session(settings, at(0));
  tickWithRecords(session, 400 * kMillisecond, 0, 10 * kSecond);
  session.takeEvents();
  // Stopped from 10 s to 15 s, and the server had given up on it meanwhile:
  // the loss is told at once on its return, before a tick.
  session.onLink(LinkState::kReconnecting, at(15 * kSecond));
  // Stopped again while offline, from 16 s to 30 s.
  session.onTick(at(16 * kSecond));
  session.onTick(at(30 * kSecond));
  session.onLink(LinkState::kConnected, at(30 * kSecond + kMillisecond));
  session.onTick(at(30 * kSecond + kTick));
  std::vector<Event> events = session.takeEvents();
  ASSERT_EQ(kindsOf(events),
            (std::vector<Event::Kind>{Event::Kind::kPaused, Event::Kind::kDisconnected,
                                      Event::Kind::kReconnected}));
  EXPECT_EQ(events[0].lasted, 5 * kSecond);

  Summary s = session.summary(at(31 * kSecond), 0);
  EXPECT_EQ(s.pauses, 1);
  EXPECT_EQ(s.paused, 5 * kSecond);
  EXPECT_EQ(s.outages, 1);
  EXPECT_EQ(s.offline, 15 * kSecond + kMillisecond);
  EXPECT_EQ(summaryText(s).substr(0, summaryText(s).find('\n')),
            "итог за 31s: записей 26, нарушений контракта 0, потеряно сообщений 0, обрывов связи 1 "
            "(15s), пауз наблюдателя 1 (5s)");
}

TEST(WatchSession, TheFirstTickHasNoTickBeforeItToJumpFrom) {
  SessionSettings settings;
  settings.staleLimit = 2 * kSecond;
  settings.tick = kTick;
  // The connection took 10 s to make before the loop's first tick.
  WatchSession session(settings, at(0));
  session.onTick(at(10 * kSecond));
  session.onTick(at(10 * kSecond + kTick));
  EXPECT_EQ(kindsOf(session.takeEvents()), std::vector<Event::Kind>{});
  EXPECT_EQ(session.summary(at(11 * kSecond), 0).pauses, 0);
}

TEST(WatchSession, TellsItsLastPauseForAMinute) {
  SessionSettings settings;
  settings.tick = kTick;
  WatchSession session(settings, at(0));
  session.onTick(at(0));
  session.onTick(at(5 * kSecond));
  std::optional<Pause> recent = session.recentPause(at(5 * kSecond).mono);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->lasted, 5 * kSecond);
  EXPECT_EQ(recent->endedAt, at(5 * kSecond).mono);
  EXPECT_TRUE(session.recentPause(at(64 * kSecond).mono));
  EXPECT_FALSE(session.recentPause(at(65 * kSecond).mono));
}

TEST(WatchSession, NoServerAtTheStartIsNoConnectionUntilTheFirstOne) {
  nodeSpec description = scenarioNormal().front();
  {
    WatchSession session({}, at(0));
    session.onNoServer("nats: no servers available for connection", at(0));
    EXPECT_EQ(session.link(), LinkState::kNoServer);
    EXPECT_FALSE(session.metrics(0).connected);
    session.onTick(at(20 * kSecond));
    EXPECT_EQ(messages(session),
              (std::vector<std::string>{"нет соединения с NATS (nats: no servers available for "
                                        "connection), повторяю попытки"}));
    Summary s = session.summary(at(20 * kSecond), 0);
    EXPECT_EQ(s.exitStatus(), kExitFailure);
    EXPECT_EQ(s.outages, 0) << "no connection was lost";
    EXPECT_EQ(s.waitedForServer, 20 * kSecond);
  }
  WatchSession session({}, at(0));
  session.onNoServer("nats: no servers available for connection", at(0));
  EXPECT_TRUE(session.onLink(LinkState::kConnected, at(3 * kSecond)));
  EXPECT_TRUE(session.metrics(0).connected);
  for (int i = 3; i < 6; ++i) {
    session.onMessage("korvo.metrics.pbx-01", payloadOf(description, i * kSecond), at(i * kSecond));
  }
  session.takeEvents();
  // A loss after that is an outage like any other.
  EXPECT_TRUE(session.onLink(LinkState::kReconnecting, at(6 * kSecond)));
  EXPECT_TRUE(session.onLink(LinkState::kConnected, at(7 * kSecond)));
  EXPECT_EQ(messages(session), (std::vector<std::string>{"соединение потеряно, переподключение",
                                                         "соединение восстановлено через 1s"}));
  Summary s = session.summary(at(8 * kSecond), 0);
  EXPECT_EQ(s.exitStatus(), kExitCheckFailed);
  EXPECT_EQ(summaryReasons(s),
            (std::vector<std::string>{"нет соединения с NATS первые 3s окна",
                                      "обрыв связи с NATS в окне: 1 раз, без связи 1s"}));
}

TEST(WatchSession, AListedNodeNotHeardByTheEndFailsTheWindowWithoutFailOn) {
  SessionSettings settings;
  settings.nodes = {"pbx-01", "pbx-02"};
  WatchSession session(settings, at(0));
  nodeSpec description = scenarioNormal().front();
  for (int i = 0; i < 10; ++i) {
    session.onMessage("korvo.metrics.pbx-01", payloadOf(description, i * kSecond), at(i * kSecond));
    session.onTick(at(i * kSecond));
  }
  // Not heard by the end of a window shorter than the MISSING limit is not
  // heard either.
  EXPECT_EQ(session.summary(at(500 * kMillisecond), 0).missingAtEnd,
            (std::vector<std::string>{"pbx-02"}));
  Summary s = session.summary(at(10 * kSecond), 0);
  EXPECT_EQ(s.exitStatus(), kExitCheckFailed) << summaryText(s);
  EXPECT_EQ(summaryReasons(s),
            (std::vector<std::string>{"ни одной записи до конца окна от -nodes: pbx-02"}));

  // Heard before the end, it passes, though it was MISSING for a while.
  session.onMessage("korvo.metrics.pbx-02", payloadOf(scenarioNormal()[1], 10 * kSecond),
                    at(10 * kSecond));
  EXPECT_EQ(session.summary(at(11 * kSecond), 0).exitStatus(), kExitSuccess);
}

// A payload of pbx-01 stamped `ts` seconds after kStart.
std::string stampedPayload(std::int64_t ts) {
  nodeMetric m = generate(scenarioNormal().front(), processRandom(), [] { return kStart; });
  m.TS = kStart + ts;
  std::string payload, error;
  EXPECT_TRUE(encodePayload(m, payload, error));
  return payload;
}

TEST(WatchSession, RecordsHeldThroughThePublishersOutageAreLateNotViolations) {
  WatchSession session({}, at(0));
  const std::string subject = "korvo.metrics.pbx-01";
  for (int i = 0; i < 5; ++i) session.onMessage(subject, stampedPayload(i), at(i * kSecond));
  // The publisher's server is away from 5 s to 35 s; what it held comes at
  // once when it is back, then its records are on time again.
  for (int i = 5; i < 35; ++i) {
    session.onMessage(subject, stampedPayload(i), at(35 * kSecond + i * kMillisecond));
  }
  for (int i = 36; i < 40; ++i) session.onMessage(subject, stampedPayload(i), at(i * kSecond));
  EXPECT_EQ(session.violations(), 0);
  Summary s = session.summary(at(40 * kSecond), 0);
  // Those made more than 10 s before they came: 5 s to 24 s.
  EXPECT_EQ(s.lateRecords, 20);
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_EQ(s.nodes[0].lateRecords, 20);
  EXPECT_EQ(s.records, 5 + 10 + 4) << "late records are not current ones";
  EXPECT_EQ(s.nodes[0].maxSkew, 10) << "nor do they count as the node's skew";
  EXPECT_EQ(s.exitStatus(), kExitSuccess) << summaryText(s);
  EXPECT_EQ(session.metrics(0).nodes[0].lateRecords, 20);

  // A clock that stays 30 s behind is wrong, burst or not.
  for (int i = 40; i < 50; ++i) {
    session.onMessage(subject, stampedPayload(i - 30), at(i * kSecond));
  }
  EXPECT_GE(session.violations(), 8);
  EXPECT_LE(session.summary(at(50 * kSecond), 0).lateRecords, 22);
  // A record sound but for its lag, that is late, is still judged on the
  // rest of the contract.
  std::string broken = stampedPayload(60);
  broken.replace(broken.find("\"ok\""), 4, "\"up\"");
  session.onMessage(subject, stampedPayload(60), at(60 * kSecond));
  std::int64_t before = session.violations();
  session.onMessage(subject, broken, at(75 * kSecond));
  EXPECT_EQ(session.violations(), before + 1);
}

TEST(WatchSession, TellsAConnectionChangeOnlyWhenThereIsOne) {
  WatchSession session({}, at(0));
  EXPECT_FALSE(session.onLink(LinkState::kConnected, at(0))) << "the first connection";
  EXPECT_TRUE(session.onLink(LinkState::kReconnecting, at(kSecond)));
  EXPECT_FALSE(session.onLink(LinkState::kReconnecting, at(2 * kSecond)));
  EXPECT_TRUE(session.onLink(LinkState::kConnected, at(3 * kSecond)));
}

TEST(WatchSession, MeasuresRecordsPerSecondOverTheRateWindow) {
  WatchSession session({}, at(0));
  nodeSpec description = scenarioNormal().front();
  std::string payload = payloadOf(description, 0);
  for (int tick = 1; tick <= 10; ++tick) {
    for (int i = 0; i < 50; ++i) {
      session.onMessage("korvo.metrics.pbx-01", payload, at(tick * 200 * kMillisecond));
    }
    session.onTick(at(tick * 200 * kMillisecond));
  }
  EXPECT_NEAR(session.recordsPerSecond(), 250, 1);
}

// What the stream kept from before the watch teaches the tracker, and the
// window counts none of it: of the conditions its records raised and
// cleared, each still raised at the end is told once, as of its last raise.
TEST(WatchSession, AStreamsPastTellsOnlyTheConditionsItLeftRaised) {
  SessionSettings settings;
  settings.stream = true;
  WatchSession session(settings, at(10 * kSecond));
  const nodeSpec overloaded = scenarioOverload().back();  // pbx-03
  const nodeSpec calm = scenarioNormal().back();          // pbx-03
  const nodeSpec down = scenarioNodeDown().back();        // pbx-03
  const nodeSpec other = scenarioNormal().front();        // pbx-01
  ASSERT_EQ(overloaded.nodeID, "pbx-03");
  ASSERT_EQ(other.nodeID, "pbx-01");
  const nodeSpec* past[] = {&overloaded, &calm, &overloaded, &down, &calm, &overloaded};
  for (int i = 0; i < 6; ++i) {
    session.onHistory(subjectFor("pbx-03"), payloadOf(*past[i], i * kSecond), at(i * kSecond));
    session.onHistory(subjectFor("pbx-01"), payloadOf(other, i * kSecond), at(i * kSecond));
  }
  session.onHistory(subjectFor("pbx-01"), "junk", at(6 * kSecond));
  session.endHistory();
  std::vector<Event> told = session.takeEvents();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kind, Event::Kind::kRaised);
  EXPECT_EQ(told[0].node, "pbx-03");
  EXPECT_EQ(told[0].condition, Condition::kOverload);
  EXPECT_EQ(told[0].wall, at(5 * kSecond).wall) << "as of its last raise";
  EXPECT_EQ(session.records(), 0);
  EXPECT_EQ(session.violations(), 0);
  Summary s = session.summary(at(11 * kSecond), 0);
  ASSERT_TRUE(s.streamHistory);
  EXPECT_EQ(*s.streamHistory, 12);
  ASSERT_NE(session.tracker().find("pbx-03"), nullptr);
  EXPECT_EQ(session.tracker().find("pbx-03")->lastAt, at(5 * kSecond).mono);
}

// A window of the stream's past is judged on the stored times: its clock
// looks every kReplayTick from its start to its end, whatever the caller's
// clock says, and nothing after its end counts.
TEST(WatchSession, AReplayedWindowIsJudgedOnItsOwnClockToItsEnd) {
  SessionSettings settings;
  settings.stream = true;
  settings.staleLimit = kSecond;
  settings.tick = 200 * kMillisecond;
  WatchSession session(settings, at(100 * kSecond));
  session.beginReplay(at(10 * kSecond), 5 * kSecond);
  const nodeSpec one = scenarioNormal()[0];
  const nodeSpec two = scenarioNormal()[1];
  for (Duration t = 10 * kSecond; t < 20 * kSecond; t += 500 * kMillisecond) {
    Instant stored = at(t);
    // The live loop's ticks, at the caller's clock, are not the window's.
    session.onTick(at(100 * kSecond + t));
    if (session.afterWindow(stored)) continue;
    session.replayTo(stored);
    if (t <= 11 * kSecond) session.onMessage(subjectFor(one.nodeID), payloadOf(one, t), stored);
    session.onMessage(subjectFor(two.nodeID), payloadOf(two, t), stored);
  }
  session.catchUp(at(100 * kSecond));
  session.onTick(at(120 * kSecond));
  std::vector<Event> told = session.takeEvents();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].node, "pbx-01");
  EXPECT_EQ(told[0].condition, Condition::kStale);
  // The first look more than the limit after its last record, at 11 s.
  EXPECT_EQ(told[0].wall, at(12200 * kMillisecond).wall);
  EXPECT_EQ(session.records(), 3 + 10);
  Instant end = session.endAt(at(120 * kSecond));
  EXPECT_EQ(end.wall, at(15 * kSecond).wall);
  Summary s = session.summary(end, 0);
  EXPECT_EQ(s.window, 5 * kSecond);
  ASSERT_EQ(s.nodes.size(), 2u);
  EXPECT_EQ(s.nodes[0].id, "pbx-01");
  EXPECT_EQ(s.nodes[0].conditions[static_cast<std::size_t>(Condition::kStale)].total, 3 * kSecond)
      << "from the limit's passing at 12 s to the window's end";
}

// A window that reaches past now goes on live once the past is read: the
// caller's ticks count again, and a jump to them is no pause.
TEST(WatchSession, AReplayedWindowThatReachesPastNowGoesOnLive) {
  SessionSettings settings;
  settings.stream = true;
  settings.staleLimit = kSecond;
  settings.tick = 200 * kMillisecond;
  WatchSession session(settings, at(100 * kSecond));
  session.beginReplay(at(10 * kSecond), kMinute);
  const nodeSpec one = scenarioNormal()[0];
  session.replayTo(at(11 * kSecond));
  session.onMessage(subjectFor(one.nodeID), payloadOf(one, 11 * kSecond), at(11 * kSecond));
  session.catchUp(at(11500 * kMillisecond));
  EXPECT_FALSE(session.replaying());
  EXPECT_TRUE(session.takeEvents().empty());
  session.onTick(at(11700 * kMillisecond));
  session.onTick(at(12200 * kMillisecond));
  std::vector<Event> told = session.takeEvents();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].condition, Condition::kStale);
  EXPECT_EQ(told[0].wall, at(12200 * kMillisecond).wall);
  EXPECT_EQ(session.endAt(at(20 * kSecond)).wall, at(20 * kSecond).wall);
  EXPECT_EQ(session.summary(at(20 * kSecond), 0).pauses, 0);
}

// A line per message, made by the writer the session was given, held for
// the view to take; with brokenOnly, for the broken messages alone; none
// without a writer.
TEST(WatchSession, HoldsTheRecordLinesItsWriterMakesForTheViewToTake) {
  RecordLineWriter writer = [](std::string& out, std::string_view subject, std::string_view,
                               Duration wall, const RecordCheck& check) {
    out += std::string(subject) + (check.ok() ? " ok " : " broken ") +
           std::to_string(wall / kSecond) + "\n";
  };
  struct Case {
    RecordLineWriter writer;
    bool brokenOnly;
    std::string lines;
  };
  const std::string second = std::to_string(kStart + 1);
  const Case cases[] = {
      {writer, false,
       "korvo.metrics.pbx-01 ok " + std::to_string(kStart) + "\nkorvo.metrics.pbx-01 broken " +
           second + "\n"},
      {writer, true, "korvo.metrics.pbx-01 broken " + second + "\n"},
      {nullptr, false, ""},
  };
  nodeSpec description = scenarioNormal().front();
  ASSERT_EQ(description.nodeID, "pbx-01");
  for (const Case& c : cases) {
    SessionSettings settings;
    settings.recordLine = c.writer;
    settings.brokenOnly = c.brokenOnly;
    WatchSession session(settings, at(0));
    session.onMessage("korvo.metrics.pbx-01", payloadOf(description, 0), at(0));
    session.onMessage("korvo.metrics.pbx-01", "{}", at(kSecond));
    EXPECT_EQ(session.takeRecordLines(), c.lines) << c.brokenOnly;
    EXPECT_EQ(session.takeRecordLines(), "") << "taken once";
    EXPECT_EQ(session.recordLinesSkipped(), 0);
  }
}

// A node down for 50 s and up for 5 s, over and over, as its records and
// the looks tell it: the time in DOWN counts every down stretch and none of
// the up ones, only grows from one scrape to the next, whenever between two
// judgements the scrape comes, and a condition never raised has no time.
TEST(WatchSession, CountsTheTimeEachNodeSpentInEachConditionUpToItsLastJudgement) {
  WatchSession session({}, at(0));
  const std::string subject = "korvo.metrics.pbx-01";
  auto record = [&](Duration t, bool down) {
    nodeMetric m = generate(scenarioNormal().front(), processRandom(), [] { return kStart; });
    m.TS = kStart + t / kSecond;
    m.Status = down ? "down" : "ok";
    std::string payload, error;
    ASSERT_TRUE(encodePayload(m, payload, error)) << error;
    session.onMessage(subject, payload, at(t));
  };
  auto downTime = [&] {
    WatchMetrics m = session.metrics(0);
    EXPECT_EQ(m.nodes.size(), 1u);
    if (m.nodes.empty()) return Duration{-1};
    const NodeMetrics& n = m.nodes[0];
    EXPECT_FALSE(n.everOn.has(Condition::kStale));
    EXPECT_FALSE(n.everOn.has(Condition::kOverload));
    return n.everOn.has(Condition::kDown) ? n.timeOn[static_cast<std::size_t>(Condition::kDown)]
                                          : Duration{0};
  };
  Duration shown = 0;
  for (Duration t = 0; t < 3 * 55 * kSecond; t += kSecond) {
    record(t, t % (55 * kSecond) < 50 * kSecond);
    Duration afterRecord = downTime();
    EXPECT_GE(afterRecord, shown) << t / kSecond;
    session.onTick(at(t + 500 * kMillisecond));
    shown = downTime();
    EXPECT_GE(shown, afterRecord) << t / kSecond;
  }
  // Three stretches of 50 s, each from its first down record to the first
  // ok one after it, and the last one's 5 s of ok counted for nothing.
  EXPECT_EQ(shown, 3 * 50 * kSecond);
  EXPECT_EQ(session.metrics(0).nodes[0].staleLimit, kStaleGapFactor * kSecond);
}

}  // namespace
}  // namespace emu

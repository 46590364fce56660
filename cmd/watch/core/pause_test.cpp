/*
 * Checks the tolerance formula by itself, then drives PauseWatch with made-up monotonic times, so
 * that no test sleeps or depends on the machine's load. The shortest limit comes from a lambda,
 * which lets the table test see whether it was asked for at all. Every watch is built afresh
 * within its test or row, since it carries its last look, count and total from one call to the
 * next.
 */
#include "cmd/watch/core/pause.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

constexpr Duration kTick = 200 * kMillisecond;

TEST(PauseTolerance, IsASecondOfTicksOrAQuarterOfTheShortestLimit) {
  struct Case {
    Duration tick, shortestLimit, want;
  };
  // A 3 s limit gives 750 ms, less than the floor of 5 × 200 ms; a 15 s limit gives 3750 ms and
  // wins.
  const Case cases[] = {
      {kTick, kSecond, kSecond},                   // the automatic floor of a limit
      {kTick, 3 * kSecond, kSecond},               // 1 s a record
      {kTick, 15 * kSecond, 3750 * kMillisecond},  // 5 s a record
      {kTick, 10 * 60 * kSecond, 150 * kSecond},   // -stale 10m
      {5 * kSecond, 15 * kSecond, 25 * kSecond},   // a slower caller's five ticks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pauseTolerance(c.tick, c.shortestLimit), c.want)
        << formatDuration(c.tick) << " " << formatDuration(c.shortestLimit);
  }
}

TEST(PauseWatch, AJumpBetweenTwoLooksPastTheToleranceIsAPause) {
  struct Case {
    const char* what;
    Duration tick;
    Duration shortestLimit;
    Duration jump;
    bool pause;
    bool limitAsked;  // the tracker's scan is spared under the floor
  };
  // Both bounds are themselves tolerated, so a row at a bound is paired with one a single unit
  // past it.
  const Case cases[] = {
      {"a tick", kTick, kSecond, kTick, false, false},
      {"a late tick under the floor", kTick, kSecond, 900 * kMillisecond, false, false},
      {"at the floor", kTick, kSecond, kSecond, false, false},
      {"past the floor and a short limit's quarter", kTick, kSecond, kSecond + 1, true, true},
      {"past the floor, within a long limit's quarter", kTick, 15 * kSecond, 3750 * kMillisecond,
       false, true},
      {"past a long limit's quarter", kTick, 15 * kSecond, 3750 * kMillisecond + 1, true, true},
      {"three limits of a second", kTick, kSecond, 3 * kSecond, true, true},
      {"a caller with no period", 0, kSecond, 60 * kSecond, false, false},
  };
  for (const Case& c : cases) {
    PauseWatch watch(c.tick);
    int asked = 0;
    auto limit = [&] {
      ++asked;
      return c.shortestLimit;
    };
    // Not zero, so that an end time mistaken for the length of the jump would show.
    const Duration from = 7 * kSecond;
    EXPECT_FALSE(watch.look(from, limit)) << c.what << ": the first look";
    std::optional<Pause> pause = watch.look(from + c.jump, limit);
    EXPECT_EQ(asked > 0, c.limitAsked) << c.what;
    ASSERT_EQ(pause.has_value(), c.pause) << c.what;
    EXPECT_EQ(watch.count(), c.pause ? 1 : 0) << c.what;
    EXPECT_EQ(watch.total(), c.pause ? c.jump : 0) << c.what;
    if (!pause) continue;
    EXPECT_EQ(pause->lasted, c.jump) << c.what;
    EXPECT_EQ(pause->endedAt, from + c.jump) << c.what;
  }
}

TEST(PauseWatch, TheFirstLookHasNoneBeforeItHoweverLateItComes) {
  PauseWatch watch(kTick);
  auto limit = [] { return kSecond; };
  // Had the last look started at zero instead of empty, this would be an hour's pause.
  EXPECT_FALSE(watch.look(3600 * kSecond, limit));
  EXPECT_FALSE(watch.look(3600 * kSecond + kTick, limit));
  EXPECT_EQ(watch.count(), 0);
}

TEST(PauseWatch, CountsEveryPauseAndTheirTimeTogether) {
  PauseWatch watch(kTick);
  auto limit = [] { return kSecond; };
  Duration t = 0;
  watch.look(t, limit);
  // The looks fall at 2, 2.2, 7.2 and 7.4 s; the jumps of 2 s and 5 s pass the 1 s tolerance, the
  // ticks between them do not.
  for (Duration jump : {2 * kSecond, kTick, 5 * kSecond, kTick}) {
    t += jump;
    watch.look(t, limit);
  }
  EXPECT_EQ(watch.count(), 2);
  EXPECT_EQ(watch.total(), 7 * kSecond);
}

TEST(PauseWatch, ARestartMeasuresTheNextJumpFromItWithoutALook) {
  PauseWatch watch(kTick);
  auto limit = [] { return kSecond; };
  watch.look(0, limit);
  // An outage from 0 to 30 s was told as such.
  watch.restart(30 * kSecond);
  // One tick from the restart; from the look at 0 it would be 30.2 s.
  EXPECT_FALSE(watch.look(30 * kSecond + kTick, limit));
  watch.restart(40 * kSecond);
  EXPECT_TRUE(watch.look(45 * kSecond, limit)) << "a pause after the restart is one";
  // 45 s less 40 s; from the look at 30.2 s it would be 14.8 s.
  EXPECT_EQ(watch.total(), 5 * kSecond);
}

TEST(PauseWatch, TheLastPauseIsRecentForAMinuteAfterItEnded) {
  PauseWatch watch(kTick);
  auto limit = [] { return kSecond; };
  EXPECT_FALSE(watch.recent(0));
  watch.look(0, limit);
  watch.look(5 * kSecond, limit);
  struct Case {
    Duration now;
    bool recent;
  };
  // The pause ended at 5 s, so at 65 s its age is exactly 60 s, which is no longer recent.
  const Case cases[] = {
      {5 * kSecond, true},
      {64 * kSecond, true},
      {65 * kSecond - 1, true},
      {65 * kSecond, false},
  };
  for (const Case& c : cases) {
    std::optional<Pause> recent = watch.recent(c.now);
    ASSERT_EQ(recent.has_value(), c.recent) << formatDuration(c.now);
    if (recent) {
      EXPECT_EQ(recent->lasted, 5 * kSecond);
    }
  }
}

}  // namespace
}  // namespace emu

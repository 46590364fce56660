#include "lib/ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace emu {
namespace {

TEST(TickSchedule, TicksFallDueAtWholeMultiplesAndMissedOnesAreDropped) {
  // Start at 1000, period 100. Each step looks at the clock, maybe takes.
  struct Step {
    Duration now;
    bool waiting;
    bool take;
    Duration nextDueAfter;  // nextDue() after the step
  };
  const Step steps[] = {
      {1000, false, false, 1100},
      {1099, false, false, 1100},
      {1100, true, true, 1200},  // due exactly at the first multiple
      {1150, false, false, 1200},
      {1480, true, true, 1500},  // a long pass: 1200, 1300, 1400 count as one
      {1499, false, false, 1500},
      {1500, true, false, 1500},  // waits until taken...
      {1650, true, true, 1700},   // ...and the one at 1600 joins it
  };
  TickSchedule schedule(1000, 100);
  for (const Step& s : steps) {
    EXPECT_EQ(schedule.tickWaiting(s.now), s.waiting) << "at " << s.now;
    if (s.take) schedule.take(s.now);
    EXPECT_EQ(schedule.nextDue(), s.nextDueAfter) << "at " << s.now;
  }
}

// One look that takes what it finds: the same ticks as a look and a take.
TEST(TickSchedule, TakeIfWaitingTakesExactlyTheTicksALookFinds) {
  struct Step {
    Duration now;
    bool taken;
    Duration nextDueAfter;
  };
  const Step steps[] = {
      {1000, false, 1100}, {1100, true, 1200},  // due exactly at the first multiple
      {1100, false, 1200},                      // taken already: the same instant again finds none
      {1199, false, 1200}, {1480, true, 1500},  // 1200, 1300 and 1400 taken as one
      {1499, false, 1500}, {1500, true, 1600},
  };
  TickSchedule schedule(1000, 100);
  for (const Step& s : steps) {
    EXPECT_EQ(schedule.takeIfWaiting(s.now), s.taken) << "at " << s.now;
    EXPECT_FALSE(schedule.tickWaiting(s.now)) << "a tick left waiting at " << s.now;
    EXPECT_EQ(schedule.nextDue(), s.nextDueAfter) << "at " << s.now;
  }
}

TEST(TickSchedule, APeriodBeyondTheClocksRangeIsNeverDue) {
  const Duration longest = std::numeric_limits<Duration>::max();
  TickSchedule schedule(5 * kSecond, longest);
  EXPECT_FALSE(schedule.tickWaiting(100 * kHour));
  EXPECT_FALSE(schedule.takeIfWaiting(100 * kHour));
  EXPECT_EQ(schedule.nextDue(), longest);
}

}  // namespace
}  // namespace emu

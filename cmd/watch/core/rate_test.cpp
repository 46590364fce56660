/*
 * Checks windowRate against rates worked out by hand from lists of gaps, and RecentRate by feeding
 * it a running total at simulated instants. No test reads a real clock, so the figures are the
 * same on each run.
 */
#include "cmd/watch/core/rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace emu {
namespace {

std::vector<Duration> steady(Duration period, int count) {
  return std::vector<Duration>(static_cast<std::size_t>(count), period);
}

TEST(WindowRate, IsExactForASteadyPeriodAndDecaysToZeroInSilence) {
  struct Case {
    const char* what;
    std::vector<Duration> gaps;  // newest first
    Duration sinceLast;
    double rate;
  };
  // A gap counts when its end lies strictly inside the window. With 1 s gaps and 4 s of silence
  // the ends lie 4 to 9 s back, six gaps, while the one ending 10 s back is out.
  const Case cases[] = {
      {"one a second", steady(kSecond, 16), 300 * kMillisecond, 1.0},
      {"five a second, history shorter than the window", steady(200 * kMillisecond, 16),
       100 * kMillisecond, 5.0},
      {"the default 5 s period", steady(5 * kSecond, 16), kSecond, 0.2},
      {"a period longer than the window", steady(20 * kSecond, 4), 2 * kSecond, 0.05},
      {"a second node silent for 4 s: six gaps over 6 s and 3 s overdue", steady(kSecond, 16),
       4 * kSecond, 6.0 / 9.0},
      {"silent for the whole window", steady(kSecond, 16), 10 * kSecond, 0},
      {"a single record so far", {}, 0, 0},
      {"a burst of held records after a steady second",
       {kMillisecond, kMillisecond, kSecond},
       kMillisecond,
       3.0 / 1.002},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(windowRate(c.gaps, c.sinceLast), c.rate, 1e-9) << c.what;
  }
}

TEST(WindowRate, FallsSteadilyAsTheSilenceGrows) {
  std::vector<Duration> gaps = steady(kSecond, 16);
  double before = windowRate(gaps, 0);
  for (Duration silent = 500 * kMillisecond; silent <= 10 * kSecond; silent += 500 * kMillisecond) {
    double now = windowRate(gaps, silent);
    // Equality is allowed because silence up to the mean gap leaves the rate at 1.
    EXPECT_LE(now, before) << formatDuration(silent);
    before = now;
  }
  EXPECT_EQ(before, 0);
}

TEST(RecentRate, AStreamOfThreeASecondInBurstsReadsThreeAtEveryLook) {
  RecentRate rate;
  std::int64_t total = 0;
  for (Duration now = 0; now <= 30 * kSecond; now += 200 * kMillisecond) {
    // Three nodes publish together at each whole second.
    if (now % kSecond == 0 && now > 0) total += 3;
    rate.sample(now, total);
    // Earlier looks can round wrong: at 3.8 s, 9 records read 2.37. From 5 s the lowest is 15 over
    // 5.8 s, 2.59.
    if (now >= 5 * kSecond) {
      EXPECT_EQ(std::lround(rate.perSecond()), 3) << formatDuration(now);
    }
  }
}

TEST(RecentRate, CountsFromTheFirstSampleWhileYoungAndFallsToZeroWhenSilent) {
  RecentRate rate;
  EXPECT_EQ(rate.perSecond(), 0);
  rate.sample(0, 0);
  EXPECT_EQ(rate.perSecond(), 0);
  rate.sample(2 * kSecond, 10);
  EXPECT_DOUBLE_EQ(rate.perSecond(), 5);
  Duration now = 2 * kSecond;
  // Once the sample at 2 s is a full window old, growth is measured from its total of 10 and is 0.
  for (; now <= 20 * kSecond; now += 200 * kMillisecond) rate.sample(now, 10);
  EXPECT_EQ(rate.perSecond(), 0);
}

}  // namespace
}  // namespace emu

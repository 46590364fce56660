#include "lib/tickwait.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/stopsignals.h"

namespace emu {
namespace {

TEST(WaitForTickOrStop, AStopSignalEndsTheWaitAndAStopBesideATickIsTakenEitherWay) {
  registerStopSignals();
  Ticker hourly(kHour);
  raise(SIGTERM);
  EXPECT_TRUE(stopWaiting());
  EXPECT_NE(firstStopAt(), 0);
  raise(SIGINT);  // a second stop while one waits is dropped
  EXPECT_EQ(waitForTickOrStop(hourly), Wakeup::kStop);
  EXPECT_FALSE(stopWaiting());

  // A period of a nanosecond keeps a tick waiting at every look.
  Ticker always(1);
  int ticks = 0, stops = 0;
  for (int round = 0; round < 64; ++round) {
    raise(SIGINT);
    while (waitForTickOrStop(always) == Wakeup::kTick) ++ticks;
    ++stops;
  }
  EXPECT_EQ(stops, 64);
  EXPECT_GT(ticks, 0) << "a waiting tick never went first";
  EXPECT_LT(ticks, 64 * 8) << "the stop lost the draw far too often";
}

TEST(Ticker, ALongPassLeavesOneTickWaitingNotOnePerPeriod) {
  const auto period = std::chrono::milliseconds(100);
  Ticker ticker(std::chrono::duration_cast<std::chrono::nanoseconds>(period).count());
  EXPECT_FALSE(ticker.tickWaiting());
  std::this_thread::sleep_for(period * 7 / 2);
  ASSERT_TRUE(ticker.tickWaiting());
  EXPECT_EQ(waitForTickOrStop(ticker), Wakeup::kTick);
  EXPECT_FALSE(ticker.tickWaiting()) << "a missed tick was kept";

  // The wait then sleeps until the fourth multiple of the period.
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForTickOrStop(ticker), Wakeup::kTick);
  EXPECT_GT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace emu

#include "lib/tickwait.h"

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/stopsignals.h"

namespace emu {
namespace {

// The stops these tests raise are forgotten after each, so that no later
// test of the process finds one (the logger, for one, stops waiting on a
// blocked standard error once a stop has come).
class WaitForRaisedStop : public ::testing::Test {
 protected:
  void SetUp() override {
    registerStopSignals();
    forgetStops();
  }
  void TearDown() override { forgetStops(); }
};

TEST_F(WaitForRaisedStop, EndsTheWaitAndAStopBesideATickIsTakenEitherWay) {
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

TEST_F(WaitForRaisedStop, ATakenStopLeavesTheWakeFdEmptyForTheNextPoll) {
  raise(SIGTERM);
  pollfd wake{stopWakeFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&wake, 1, 0), 1) << "a stop did not wake the fd";
  takeStop();
  EXPECT_EQ(::poll(&wake, 1, 0), 0) << "the taken stop would wake the next poll at once";
}

// The coin decides only a tie; a lone tick or stop is taken whatever it shows.
TEST(ChooseWakeup, TheCoinSettlesOnlyATie) {
  struct Case {
    bool tick, stop, coin;
    Wakeup want;
  };
  const Case cases[] = {
      {true, false, false, Wakeup::kTick}, {true, false, true, Wakeup::kTick},
      {false, true, false, Wakeup::kStop}, {false, true, true, Wakeup::kStop},
      {true, true, true, Wakeup::kTick},   {true, true, false, Wakeup::kStop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseWakeup(c.tick, c.stop, c.coin), c.want)
        << "tick " << c.tick << " stop " << c.stop << " coin " << c.coin;
  }
}

TEST(Ticker, ALongPassLeavesOneTickWaitingNotOnePerPeriod) {
  const auto period = std::chrono::milliseconds(100);
  Ticker ticker(std::chrono::duration_cast<std::chrono::nanoseconds>(period).count());
  EXPECT_FALSE(ticker.tickWaiting());
  std::this_thread::sleep_for(period * 7 / 2);
  ASSERT_TRUE(ticker.tickWaiting());
  EXPECT_EQ(waitForTickOrStop(ticker), Wakeup::kTick);
  EXPECT_FALSE(ticker.tickWaiting()) << "a missed tick was kept";

  // The wait then sleeps until the fourth multiple of the period, and says
  // so first.
  int sleeps = 0;
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForTickOrStop(ticker, [&] { ++sleeps; }), Wakeup::kTick);
  EXPECT_GT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1));
  EXPECT_EQ(sleeps, 1);
}

// The wait never empties the timer's fd: an expiry it did not read must not
// make the poll after the next arming return before that tick is due.
TEST(Ticker, ArmingAgainForgetsAnExpiryNobodyRead) {
  const auto period = std::chrono::milliseconds(100);
  Ticker ticker(std::chrono::duration_cast<std::chrono::nanoseconds>(period).count());
  ticker.armForNextTick();
  pollfd timer{ticker.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&timer, 1, 1000), 1) << "the armed tick never came";
  ASSERT_TRUE(ticker.takeTickIfWaiting());
  EXPECT_FALSE(ticker.takeTickIfWaiting()) << "one tick taken twice";
  ticker.armForNextTick();
  EXPECT_EQ(::poll(&timer, 1, 0), 0) << "the unread expiry woke the poll";
  ASSERT_EQ(::poll(&timer, 1, 1000), 1) << "the next tick never came";
  EXPECT_TRUE(ticker.takeTickIfWaiting()) << "the fd turned readable before the tick was due";
}

// Lines written before a sleep can take past the tick: it is then taken at
// once, without a sleep, and the lines are not written twice.
TEST(WaitForTickOrStop, ATickDueOnceTheLinesAreWrittenIsTakenWithoutASecondWrite) {
  const auto period = std::chrono::milliseconds(200);
  Ticker ticker(std::chrono::duration_cast<std::chrono::nanoseconds>(period).count());
  int writes = 0;
  auto slowWrite = [&] {
    ++writes;
    std::this_thread::sleep_for(period * 3 / 2);
  };
  EXPECT_EQ(waitForTickOrStop(ticker, slowWrite), Wakeup::kTick);
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(ticker.tickWaiting());
}

TEST(WaitForTickOrStop, SaysNothingOfASleepWhenATickWaitsAlready) {
  Ticker always(1);
  int sleeps = 0;
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(waitForTickOrStop(always, [&] { ++sleeps; }), Wakeup::kTick);
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace emu

#include "lib/tickwait.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace emu {
namespace {

TEST(ChooseWakeup, TakesWhatIsReadyAndFlipsTheCoinOnlyForBoth) {
  EXPECT_EQ(chooseWakeup(true, false, false), Wakeup::kTick);
  EXPECT_EQ(chooseWakeup(true, false, true), Wakeup::kTick);
  EXPECT_EQ(chooseWakeup(false, true, false), Wakeup::kStop);
  EXPECT_EQ(chooseWakeup(false, true, true), Wakeup::kStop);
  EXPECT_EQ(chooseWakeup(true, true, true), Wakeup::kTick);
  EXPECT_EQ(chooseWakeup(true, true, false), Wakeup::kStop);
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(Ticker, TicksMissedDuringALongPassAreNotMadeUp) {
  // A pass of three and a half periods: one tick is waiting afterwards, not
  // three, and once taken the next one is due only at the fourth period.
  const auto period = std::chrono::milliseconds(200);
  Ticker ticker(std::chrono::duration_cast<std::chrono::nanoseconds>(period).count());
  std::this_thread::sleep_for(period * 7 / 2);
  ASSERT_TRUE(readable(ticker.fd()));
  EXPECT_EQ(waitForTickOrStop(ticker), Wakeup::kTick);
  EXPECT_FALSE(readable(ticker.fd())) << "a missed tick was kept";
}

}  // namespace
}  // namespace emu

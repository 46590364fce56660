#include "cmd/emulator/confirmations.h"

#include <gtest/gtest.h>

#include <thread>

namespace emu {
namespace {

constexpr Duration kEvery = 100 * kMillisecond;

void write(ServerConfirmations& c, int records) {
  for (int i = 0; i < records; ++i) c.written();
}

bool succeeds() { return true; }
bool fails() { return false; }

TEST(ServerConfirmations, NothingIsDueWhileEveryRecordIsConfirmed) {
  ServerConfirmations c(kEvery);
  EXPECT_EQ(c.dueIn(0), ServerConfirmations::kNotDue);
  EXPECT_EQ(c.unconfirmed(), 0u);
  write(c, 3);
  EXPECT_EQ(c.dueIn(0), 0) << "the first records wait for no period";
  EXPECT_TRUE(c.confirm(succeeds, 0));
  EXPECT_EQ(c.unconfirmed(), 0u);
  EXPECT_EQ(c.dueIn(kMillisecond), ServerConfirmations::kNotDue);
}

TEST(ServerConfirmations, AFailedFlushConfirmsNothingAndEveryRecordSinceTheLastSuccessCounts) {
  ServerConfirmations c(kEvery);
  write(c, 5);
  ASSERT_TRUE(c.confirm(succeeds, 0));
  write(c, 4);
  EXPECT_FALSE(c.confirm(fails, kEvery));
  write(c, 2);
  EXPECT_FALSE(c.confirm(fails, 2 * kEvery));
  EXPECT_EQ(c.unconfirmed(), 6u);
  EXPECT_TRUE(c.confirm(succeeds, 3 * kEvery));
  EXPECT_EQ(c.unconfirmed(), 0u);
}

TEST(ServerConfirmations, AFlushConfirmsOnlyWhatWasWrittenBeforeIt) {
  ServerConfirmations c(kEvery);
  write(c, 3);
  // A record written while the flush waits went after its PING.
  EXPECT_TRUE(c.confirm(
      [&] {
        c.written();
        return true;
      },
      0));
  EXPECT_EQ(c.unconfirmed(), 1u);
}

TEST(ServerConfirmations, ConfirmationsAreAskedForAtMostOnceAPeriod) {
  struct Case {
    Duration since;  // from the last confirmation asked for
    Duration dueIn;
  };
  const Case cases[] = {{0, kEvery}, {kEvery / 4, kEvery * 3 / 4}, {kEvery, 0}, {5 * kEvery, 0}};
  for (const Case& c : cases) {
    for (bool lastSucceeded : {true, false}) {
      ServerConfirmations confirmations(kEvery);
      write(confirmations, 1);
      Duration at = 7 * kSecond;
      confirmations.confirm(lastSucceeded ? succeeds : fails, at);
      write(confirmations, 1);
      EXPECT_EQ(confirmations.dueIn(at + c.since), c.dueIn)
          << c.since << " ns after a flush that " << (lastSucceeded ? "succeeded" : "failed");
    }
  }
}

TEST(ServerConfirmations, AnotherThreadReadsTheCountWhileRecordsAreWritten) {
  ServerConfirmations c(kEvery);
  constexpr int kRecords = 100000;
  std::thread client([&] {
    for (int i = 0; i < kRecords; ++i) {
      c.written();
      if (i % 1000 == 0) c.confirm(succeeds, i);
    }
  });
  std::size_t most = 0;
  for (int i = 0; i < 1000; ++i) most = std::max(most, c.unconfirmed());
  client.join();
  EXPECT_LE(most, static_cast<std::size_t>(kRecords));
  EXPECT_EQ(c.unconfirmed(), static_cast<std::size_t>(kRecords - 1 - (kRecords - 1) / 1000 * 1000));
}

}  // namespace
}  // namespace emu

/*
 * Drives ServerConfirmations with stub flushes and made-up times, so nothing here needs a server
 * or waits for a period to pass. A round first settles the flush of the round before and only then
 * asks for its own, so the expected counts depend on the order of the calls. The last test alone
 * adds a second thread, to read the count while another changes it.
 */
#include "cmd/emulator/confirmations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace emu {
namespace {

constexpr Duration kEvery = 100 * kMillisecond;

void write(ServerConfirmations& c, int records) {
  for (int i = 0; i < records; ++i) c.written();
}

bool succeeds() { return true; }
bool fails() { return false; }
// Stands in for a flush that must not happen: round() has to return before calling it when nothing
// is left unconfirmed.
bool notAsked() {
  ADD_FAILURE() << "a flush was asked for with every record confirmed";
  return true;
}

TEST(ServerConfirmations, ARoundsFlushCountsAtTheNextRoundAndNothingIsDueOnceAllAreConfirmed) {
  ServerConfirmations c(kEvery);
  EXPECT_EQ(c.dueIn(0), ServerConfirmations::kNotDue);
  write(c, 3);
  EXPECT_EQ(c.dueIn(0), 0) << "the first records wait for no period";
  c.round(succeeds, 0);
  EXPECT_EQ(c.unconfirmed(), 3u) << "a flush counted before the next round";
  EXPECT_EQ(c.dueIn(kEvery / 2), kEvery / 2);
  c.round(notAsked, kEvery);
  EXPECT_EQ(c.unconfirmed(), 0u);
  EXPECT_EQ(c.dueIn(2 * kEvery), ServerConfirmations::kNotDue);
}

TEST(ServerConfirmations, AFailedFlushConfirmsNothingAndEveryRecordSinceTheLastSuccessCounts) {
  ServerConfirmations c(kEvery);
  write(c, 5);
  c.round(succeeds, 0);
  write(c, 4);
  // This round first counts the flush made at 0, which covers 5 records, and then its own flush
  // fails: 9 written less 5 confirmed leaves 4.
  c.round(fails, kEvery);
  ASSERT_EQ(c.unconfirmed(), 4u);
  write(c, 2);
  c.round(fails, 2 * kEvery);
  EXPECT_EQ(c.unconfirmed(), 6u);
  c.round(succeeds, 3 * kEvery);
  // The failing flush does no harm here: the round has already counted the success before it,
  // which covered all 11 records.
  c.round(fails, 4 * kEvery);
  EXPECT_EQ(c.unconfirmed(), 0u);
}

TEST(ServerConfirmations, ALossAfterAFlushVoidsIt) {
  // The client reports a flush whose PING it could not write as a success;
  // the loss of the connection is seen only after.
  ServerConfirmations c(kEvery);
  write(c, 5);
  c.round(succeeds, 0);
  c.linkLost();
  // The flush at 0 was noted with 0 losses and the count is now 1, so the round discards it.
  c.round(fails, kEvery);
  EXPECT_EQ(c.unconfirmed(), 5u);
  // A flush after the loss counts again.
  c.round(succeeds, 2 * kEvery);
  c.round(fails, 3 * kEvery);
  EXPECT_EQ(c.unconfirmed(), 0u);
}

TEST(ServerConfirmations, AFlushConfirmsOnlyWhatWasWrittenBeforeIt) {
  // A record written while the flush waits went after its PING.
  auto writesOneMore = [](ServerConfirmations& c) {
    // Writes from inside the flush, after the count of 3 was taken, so the fourth record stays
    // unconfirmed.
    return [&c] {
      c.written();
      return true;
    };
  };
  ServerConfirmations during(kEvery);
  write(during, 3);
  during.round(writesOneMore(during), 0);
  during.round(fails, kEvery);
  EXPECT_EQ(during.unconfirmed(), 1u) << "in a round";

  ServerConfirmations atClose(kEvery);
  write(atClose, 3);
  EXPECT_TRUE(atClose.confirmAtClose(writesOneMore(atClose)));
  EXPECT_EQ(atClose.unconfirmed(), 1u) << "at the close";
}

TEST(ServerConfirmations, TheClosesFlushCountsAtOnceAndOnlyWhenItSucceeds) {
  struct Case {
    bool lastRoundSucceeded;
    bool closeSucceeds;
    std::size_t unconfirmed;
  };
  // Four records before the last round, two after it.
  const Case cases[] = {{true, true, 0}, {false, true, 0}, {true, false, 6}, {false, false, 6}};
  for (const Case& k : cases) {
    ServerConfirmations c(kEvery);
    write(c, 4);
    c.round(k.lastRoundSucceeded ? succeeds : fails, 0);
    write(c, 2);
    // A close forgets the last round's flush before making its own. That is why a failed close
    // leaves all 6 unconfirmed even when the last round succeeded.
    EXPECT_EQ(c.confirmAtClose(k.closeSucceeds ? succeeds : fails), k.closeSucceeds);
    EXPECT_EQ(c.unconfirmed(), k.unconfirmed)
        << "last round " << (k.lastRoundSucceeded ? "succeeded" : "failed") << ", close "
        << (k.closeSucceeds ? "succeeds" : "fails");
  }
}

TEST(ServerConfirmations, RoundsComeAtMostOnceAPeriod) {
  const Duration since[] = {0, kEvery / 4, kEvery, 5 * kEvery};
  for (Duration s : since) {
    for (bool lastSucceeded : {true, false}) {
      ServerConfirmations c(kEvery);
      write(c, 1);
      Duration at = 7 * kSecond;
      c.round(lastSucceeded ? succeeds : fails, at);
      write(c, 1);
      // A quarter period after the round, 75 of the 100 ms remain; after five periods the wait is
      // held at 0 instead of going negative.
      EXPECT_EQ(c.dueIn(at + s), std::max<Duration>(kEvery - s, 0))
          << s << " ns after a round whose flush " << (lastSucceeded ? "succeeded" : "failed");
    }
  }
}

TEST(ServerConfirmations, AnotherThreadReadsTheCountWhileRecordsAreWritten) {
  ServerConfirmations c(kEvery);
  constexpr int kRecords = 100000;
  std::thread client([&] {
    for (int i = 0; i < kRecords; ++i) {
      c.written();
      if (i % 1000 == 0) c.round(succeeds, i);
      // Comes after the round of the same i, so at 5000 the flush just made is voided and the
      // round at 6000 confirms nothing from it.
      if (i % 5000 == 0) c.linkLost();
    }
  });
  std::size_t most = 0;
  for (int i = 0; i < 1000; ++i) most = std::max(most, c.unconfirmed());
  client.join();
  // The count is unsigned, so a difference below zero would wrap to a huge number and show up
  // here.
  EXPECT_LE(most, static_cast<std::size_t>(kRecords)) << "a count read below zero";
  EXPECT_TRUE(c.confirmAtClose(succeeds));
  EXPECT_EQ(c.unconfirmed(), 0u);
}

}  // namespace
}  // namespace emu

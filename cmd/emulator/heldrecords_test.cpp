#include "cmd/emulator/heldrecords.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emu {
namespace {

// A record as the sender was given it: subject, payload and node ID.
using Sent = std::vector<std::array<std::string, 3>>;

void collect(Sent& sent, const HeldRecord& r) {
  sent.push_back({std::string(r.subject), std::string(r.payload), std::string(r.nodeID)});
}

HeldRecords::Send collectInto(Sent& sent) {
  return [&sent](const HeldRecord& r) {
    EXPECT_EQ(r.subject.data()[r.subject.size()], '\0') << "the subject is not a C string";
    collect(sent, r);
    return true;
  };
}

// No waiting for room: the tests that are not about pacing.
constexpr std::size_t kNeverAhead = std::numeric_limits<std::size_t>::max();

TEST(HeldRecords, SizesRecordsAsTheClientCountsItsBuffer) {
  // "PUB korvo.metrics.pbx-01 5\r\n" + "hello" + "\r\n"
  EXPECT_EQ(HeldRecords::sizeOf("korvo.metrics.pbx-01", "hello"), 28u + 5u + 2u);
  EXPECT_EQ(HeldRecords::sizeOf("s", std::string(10, 'x')), 4u + 1u + 1u + 2u + 2u + 10u + 2u);
}

TEST(HeldRecords, RefusesOnlyOnceTheLimitIsReached) {
  const std::size_t one = HeldRecords::sizeOf("s", "payload");
  HeldRecords held(3 * one - 1, kNeverAhead, 0);
  EXPECT_TRUE(held.hold({"s", "payload", "n"}));
  held.handOver();
  EXPECT_TRUE(held.hold({"s", "payload", "n"}));
  EXPECT_TRUE(held.hold({"s", "payload", "n"}))
      << "below the limit, the record is taken and may pass it";
  EXPECT_EQ(held.heldBytes(), 3 * one) << "the pass's records count before they are handed over";
  EXPECT_FALSE(held.hold({"s", "payload", "n"}));
  EXPECT_EQ(held.heldBytes(), 3 * one);

  Sent sent;
  held.sendInOrder(collectInto(sent));
  EXPECT_EQ(held.heldBytes(), 0u);
  EXPECT_TRUE(held.hold({"s", "payload", "n"}))
      << "sending makes room again, seen at the next record";
}

TEST(HeldRecords, APassGoesToTheSenderWhenItIsHandedOver) {
  HeldRecords held(1 << 20, kNeverAhead, 0);
  held.hold({"a", "1", "n"});
  held.hold({"b", "2", "n"});
  Sent sent;
  EXPECT_TRUE(held.sendInOrder(collectInto(sent)));
  EXPECT_TRUE(sent.empty()) << "records went over before their pass ended";
  held.handOver();
  EXPECT_TRUE(held.sendInOrder(collectInto(sent)));
  EXPECT_EQ(sent, (Sent{{"a", "1", "n"}, {"b", "2", "n"}}));

  // A pass that grows to kPassBytes goes over on its own, in order.
  sent.clear();
  const std::size_t one = HeldRecords::sizeOf("s", std::string(1000, 'x'));
  const std::size_t records = (HeldRecords::kPassBytes + one - 1) / one;
  for (std::size_t i = 0; i < records; ++i) {
    std::string payload = std::to_string(i);
    payload.resize(1000, 'x');
    held.hold({"s", payload, "n"});
  }
  EXPECT_TRUE(held.sendInOrder(collectInto(sent)));
  ASSERT_EQ(sent.size(), records);
  for (std::size_t i = 0; i < records; ++i) {
    EXPECT_EQ(sent[i][1].substr(0, std::to_string(i).size()), std::to_string(i));
  }
}

TEST(HeldRecords, SendsInOrderAndKeepsTheRefusedOneFirst) {
  HeldRecords held(1 << 20, kNeverAhead, 0);
  auto holdNumber = [&](int i) {
    std::string n = std::to_string(i);
    return held.hold({"subject." + n, "payload " + n, "node-" + n});
  };
  for (int i = 0; i < 200; ++i) holdNumber(i);
  held.handOver();

  // The client takes 120 and then refuses (it went away).
  Sent sent;
  int room = 120;
  EXPECT_FALSE(held.sendInOrder([&](const HeldRecord& r) {
    if (room-- == 0) return false;
    collect(sent, r);
    return true;
  }));
  ASSERT_EQ(sent.size(), 120u);

  // Records held meanwhile queue up behind the ones not yet sent.
  for (int i = 200; i < 250; ++i) holdNumber(i);
  held.handOver();
  EXPECT_TRUE(held.sendInOrder(collectInto(sent)));
  ASSERT_EQ(sent.size(), 250u);
  for (int i = 0; i < 250; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(sent[i], (std::array<std::string, 3>{"subject." + n, "payload " + n, "node-" + n}));
  }
  EXPECT_EQ(held.heldBytes(), 0u);
}

TEST(HeldRecords, ABudgetEndsASendingRoundAndTheRestIsLeftInOrder) {
  HeldRecords held(1 << 20, kNeverAhead, 0);
  const std::size_t one = HeldRecords::sizeOf("s", "payload");
  for (int i = 0; i < 10; ++i) held.hold({"s", "payload", "n"});
  held.handOver();
  Sent sent;
  EXPECT_TRUE(held.sendInOrder(collectInto(sent), 3 * one + 1))
      << "stopped by the budget, not refused";
  EXPECT_EQ(sent.size(), 4u) << "the record that passes the budget is the last of the round";
  EXPECT_EQ(held.heldBytes(), 6 * one);

  // The sender finds the records left as work at once.
  auto before = std::chrono::steady_clock::now();
  held.waitForRecords(std::chrono::milliseconds::max());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_TRUE(held.sendInOrder(collectInto(sent)));
  EXPECT_EQ(sent.size(), 10u);
  EXPECT_EQ(held.heldBytes(), 0u);
}

// A nap is a wait on a condition variable, which puts the thread to sleep:
// a voluntary context switch.
long voluntarySwitchesOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Under a flood every round ends at the budget; a nap after each would hold
// the sender back by a nap per budget's worth of records.
TEST(HeldRecords, ARoundItsBudgetEndedIsFollowedByTheNextWithoutANap) {
  HeldRecords held(1 << 20, kNeverAhead, 0);
  const std::size_t one = HeldRecords::sizeOf("s", "payload");
  for (int i = 0; i < 10; ++i) held.hold({"s", "payload", "n"});
  held.handOver();
  Sent sent;
  held.sendInOrder(collectInto(sent), 3 * one);
  long before = voluntarySwitchesOfThisThread();
  held.waitForRecords(std::chrono::seconds(30));
  EXPECT_EQ(voluntarySwitchesOfThisThread(), before) << "the sender napped with records left";
}

TEST(HeldRecords, DropForgetsEverythingHeld) {
  HeldRecords held(1 << 20, kNeverAhead, 0);
  held.hold({"a", "1", "n"});
  held.hold({"b", "2", "n"});
  held.handOver();
  int room = 1;
  held.sendInOrder([&](const HeldRecord&) { return room-- > 0; });
  EXPECT_EQ(held.drop(), 1u) << "the one refused is the one forgotten";
  EXPECT_EQ(held.heldBytes(), 0u);
  EXPECT_EQ(held.drop(), 0u);
  Sent sent;
  EXPECT_TRUE(held.sendInOrder(collectInto(sent)));
  EXPECT_TRUE(sent.empty());
  held.hold({"c", "3", "n"});
  held.handOver();
  EXPECT_TRUE(held.sendInOrder(collectInto(sent)));
  EXPECT_EQ(sent, (Sent{{"c", "3", "n"}}));
}

TEST(HeldRecords, CountsTheRecordsHandedOverAndNotYetTaken) {
  // Across passes and partial rounds: what drop() would forget, as another
  // thread sees it. A pass not handed over is not counted yet.
  struct Case {
    const char* what;
    int held;
    int taken;
  };
  const Case cases[] = {{"nothing taken", 3, 0},
                        {"some taken", 5, 2},
                        {"more than one account's worth taken", 200, 130},
                        {"all taken", 4, 4}};
  for (const Case& c : cases) {
    HeldRecords held(1 << 20, kNeverAhead, 0);
    for (int i = 0; i < c.held; ++i) held.hold({"s", "payload", "n"});
    EXPECT_EQ(held.handedOverRecords(), 0u) << c.what;
    held.handOver();
    held.hold({"s", "in the next pass", "n"});
    int room = c.taken;
    held.sendInOrder([&](const HeldRecord&) { return room-- > 0; });
    auto left = static_cast<std::size_t>(c.held - c.taken);
    EXPECT_EQ(held.handedOverRecords(), left) << c.what;
    held.handOver();
    EXPECT_EQ(held.drop(), left + 1) << c.what;
    EXPECT_EQ(held.handedOverRecords(), 0u) << c.what;
  }
}

TEST(HeldRecords, HoldingNeverWaitsForASendThatBlocks) {
  HeldRecords held(1 << 20, 1, 100 * kMillisecond);
  held.hold({"first", "x", "n"});
  held.handOver();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> sending{false};
  std::thread sender([&] {
    held.sendInOrder([&](const HeldRecord&) {
      sending = true;
      released.wait();
      return true;
    });
  });
  while (!sending) std::this_thread::yield();
  // The sender is stuck in the client; holding and handing over go on.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(held.hold({"more", "y", "n"}));
  held.handOver();
  release.set_value();
  sender.join();
  EXPECT_EQ(held.heldBytes(), 0u);
}

TEST(HeldRecords, TheHolderWaitsForASenderThatKeepsTakingRecords) {
  const std::size_t one = HeldRecords::sizeOf("s", "x");
  HeldRecords held(1 << 20, 100 * one, kSecond);
  for (int i = 0; i < 200; ++i) held.hold({"s", "x", "n"});
  held.handOver();
  // A slow client: a record a millisecond.
  std::thread sender([&] {
    held.sendInOrder([](const HeldRecord&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    });
  });
  while (held.heldBytes() == 200 * one) std::this_thread::yield();
  held.handOver();
  EXPECT_LT(held.heldBytes(), 100 * one) << "the holder did not wait for the sender";
  sender.join();
}

// The sender's round as the client thread runs it: send, then wait.
struct SenderLoop {
  HeldRecords& held;
  Sent sent;
  std::mutex mu;  // guards sent
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit SenderLoop(HeldRecords& h) : held(h) {
    thread = std::thread([this] {
      while (!stop) {
        held.sendInOrder([this](const HeldRecord& r) {
          std::lock_guard<std::mutex> lock(mu);
          collect(sent, r);
          return true;
        });
        held.waitForRecords(std::chrono::seconds(30));
      }
    });
  }
  ~SenderLoop() {
    stop = true;
    held.wake();
    thread.join();
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return sent.size();
  }
  // Whether `n` records were sent within `limit`.
  bool waitForCount(std::size_t n, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (count() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }
};

// Records held while the sender naps after a busy round wake nobody; the
// nap's end must still find them, long before the sender's own timeout, and
// a record after a quiet spell must wake it.
TEST(HeldRecords, RecordsHeldDuringTheSendersNapGoOutWhenItEnds) {
  HeldRecords held(1 << 20, kNeverAhead, 0);
  SenderLoop sender(held);
  for (int burst = 0; burst < 20; ++burst) {
    for (int i = 0; i < 50; ++i) held.hold({"s", std::to_string(burst * 50 + i), "n"});
    held.handOver();
    std::this_thread::sleep_for(HeldRecords::kBusyNap / 4);
  }
  ASSERT_TRUE(sender.waitForCount(1000, std::chrono::seconds(10)))
      << "records stayed held: " << sender.count() << " of 1000 sent";
  // A quiet spell: the sender's nap is long over and it waits for good.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  held.hold({"s", "after", "n"});
  held.handOver();
  ASSERT_TRUE(sender.waitForCount(1001, std::chrono::seconds(10)))
      << "a record after a quiet spell did not wake the sender";
  std::lock_guard<std::mutex> lock(sender.mu);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(sender.sent[i][1], std::to_string(i));
  EXPECT_EQ(sender.sent[1000][1], "after");
}

TEST(HeldRecords, WakeCutsTheSendersNapShort) {
  HeldRecords held(1 << 20, kNeverAhead, 0);
  held.hold({"s", "x", "n"});
  held.handOver();
  Sent sent;
  held.sendInOrder(collectInto(sent));
  std::thread waker([&] { held.wake(); });
  auto start = std::chrono::steady_clock::now();
  held.waitForRecords(std::chrono::seconds(30));
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace emu

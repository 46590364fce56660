// Subscriptions ended while a flood still arrives for them. In the order a
// subscriber naturally writes (unsubscribe, destroy, then close), the
// connection's reader thread is left on a freed subscription: under
// AddressSanitizer that is a crash within a few rounds, in a plain build a
// corrupted heap or a reader that hangs for good. In the order of
// closeThenDestroy every round ends, at once.

#include <nats/nats.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/natsteardown.h"
#include "tests/support/nats_server.h"

namespace emu::testing {
namespace {

using namespace std::chrono_literals;

// A publisher that sends records as fast as its client takes them, on its
// own thread, until it is destroyed.
class Flood {
 public:
  explicit Flood(const std::string& url) {
    if (natsConnection_ConnectTo(&nc_, url.c_str()) != NATS_OK) {
      ADD_FAILURE() << "the flood could not connect";
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    natsConnection_Destroy(nc_);
  }

 private:
  void run() {
    const std::string payload(180, 'x');
    while (!stop_) {
      natsConnection_Publish(nc_, "korvo.metrics.pbx-01", payload.data(),
                             static_cast<int>(payload.size()));
    }
  }
  natsConnection* nc_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

void countMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  static_cast<std::atomic<long>*>(closure)->fetch_add(1, std::memory_order_relaxed);
  natsMsg_Destroy(msg);
}

// Many subscriptions on one connection, so that at any instant the reader
// is likely to be between the lookup and the lock of one of them.
constexpr std::size_t kSubscriptions = 32;
constexpr int kRounds = 100;
constexpr auto kRoundDeadline = 10s;

// A round that hangs is a failure, not a suite stalled for ctest's timeout:
// its thread is left behind, and the process ends after the report.
void failIfNotDoneInTime(std::future<void>& done, int round) {
  if (done.wait_for(kRoundDeadline) == std::future_status::ready) return;
  std::fprintf(stderr, "round %d: the teardown did not end within 10 s\n", round);
  std::fflush(stderr);
  std::_Exit(1);
}

TEST(NatsTeardown, SubscriptionsEndedUnderAFloodLeaveTheReaderNothingFreed) {
  NatsServer server;
  Flood flood(server.url());
  std::atomic<long> delivered{0};
  for (int round = 0; round < kRounds; ++round) {
    natsConnection* nc = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&nc, server.url().c_str()), NATS_OK);
    std::array<natsSubscription*, kSubscriptions> subs{};
    for (natsSubscription*& sub : subs) {
      ASSERT_EQ(natsConnection_Subscribe(&sub, nc, "korvo.metrics.>", countMessage, &delivered),
                NATS_OK);
      ASSERT_EQ(natsSubscription_SetPendingLimits(sub, -1, -1), NATS_OK);
    }
    ASSERT_EQ(natsConnection_FlushTimeout(nc, 5000), NATS_OK);
    long before = delivered.load();
    while (delivered.load() < before + static_cast<long>(10 * kSubscriptions)) {
      std::this_thread::sleep_for(1ms);
    }
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    std::thread teardown([&, nc] {
      closeThenDestroy(nc, subs);
      ended.set_value();
    });
    failIfNotDoneInTime(done, round);
    teardown.join();
  }
  EXPECT_GT(delivered.load(), 0);
}

// A subscription's deliveries end when it is unsubscribed; the end of one
// that another replaced can come late, and must never be taken for the end
// of the one after it, which still delivers.
TEST(NatsTeardown, EachSubscriptionsDeliveriesEndIsItsOwn) {
  NatsServer server;
  natsConnection* nc = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&nc, server.url().c_str()), NATS_OK);
  std::array<natsSubscription*, 2> subs{};
  std::array<std::atomic<long>, 2> delivered{};
  std::array<DeliveriesEnd, 2> ends;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    ASSERT_EQ(
        natsConnection_Subscribe(&subs[i], nc, "korvo.metrics.>", countMessage, &delivered[i]),
        NATS_OK);
    ASSERT_EQ(ends[i].watch(subs[i]), NATS_OK);
  }
  ASSERT_EQ(natsConnection_FlushTimeout(nc, 5000), NATS_OK);
  auto publishAndWait = [&](std::size_t sub, long count) {
    natsConnection_PublishString(nc, "korvo.metrics.pbx-01", "{}");
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (delivered[sub].load() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return delivered[sub].load() >= count;
  };
  ASSERT_TRUE(publishAndWait(1, 1));

  ASSERT_EQ(natsSubscription_Unsubscribe(subs[0]), NATS_OK);
  EXPECT_TRUE(ends[0].waitUntil(std::chrono::steady_clock::now() + 5s))
      << "the unsubscribed one never ended";
  EXPECT_FALSE(ends[1].waitUntil(std::chrono::steady_clock::now() + 200ms))
      << "the other one was taken as ended with it";
  EXPECT_TRUE(publishAndWait(1, 2)) << "the other one no longer delivers";

  closeThenDestroy(nc, subs);
  EXPECT_TRUE(ends[1].waitUntil(std::chrono::steady_clock::now() + 5s))
      << "closing the connection did not end the other one";
}

}  // namespace
}  // namespace emu::testing

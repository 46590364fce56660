#include "cmd/watch/io/subscription.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scripted_nats_server.h"

namespace emu {
namespace {

using namespace std::chrono_literals;
using testing::Behaviour;
using testing::ScriptedNatsServer;

// Takes messages as the watcher does; one whose payload is "slow" keeps its
// delivery thread for a while, as a listener that falls behind would.
class SlowListener final : public SubscriptionListener {
 public:
  void onMessage(std::string_view, std::string_view payload) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (closed_) ++afterClose_;
    payloads_.emplace_back(payload);
    changed_.notify_all();
    if (payload != "slow") return;
    changed_.wait_for(lock, kSlowFor, [&] { return false; });
    slowEnded_ = true;
  }
  // These subscriptions keep no stream.
  void onStoredMessage(const StoredMessage&) override {}
  void onStreamHistory(const StoredMessage&) override {}
  void onStreamHistoryEnd() override {}
  void onWindowStart(Duration, Duration) override {}
  void onStreamCaughtUp() override {}
  void onStreamFault(std::string) override {}
  void onLink(LinkState) override {}
  void onNoServer(std::string) override {}
  void onServerError(std::string line) override {
    std::lock_guard<std::mutex> lock(mu_);
    serverErrors_.push_back(std::move(line));
  }

  bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return payloads_.size() >= count; });
  }
  void markClosed() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  bool slowEnded() {
    std::lock_guard<std::mutex> lock(mu_);
    return slowEnded_;
  }
  int callsAfterClose() {
    std::lock_guard<std::mutex> lock(mu_);
    return afterClose_;
  }
  std::vector<std::string> serverErrors() {
    std::lock_guard<std::mutex> lock(mu_);
    return serverErrors_;
  }

  static constexpr auto kSlowFor = 300ms;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> payloads_;
  std::vector<std::string> serverErrors_;
  bool slowEnded_ = false;
  bool closed_ = false;
  int afterClose_ = 0;
};

// The server ends the first connection for good; the client makes a new
// one with a subscription of its own. The end of the first subscription's
// deliveries has come by then, and must not stand for the second's: the
// close waits for the delivery the second has under way, and no message
// reaches the listener after it.
TEST(Subscription, ACloseAfterAReplacedSubscriptionWaitsForTheNewOnesDelivery) {
  ScriptedNatsServer server({Behaviour::kAnswer});
  SlowListener listener;
  std::string error;
  Subscription::StreamOutcome kept;
  auto subscription =
      Subscription::open(server.url(), "korvo.metrics.>", {}, listener, error, kept);
  ASSERT_TRUE(subscription) << error;
  ASSERT_TRUE(server.waitForSubscriptions(1, 5s));
  server.deliver("korvo.metrics.pbx-01", "first");
  ASSERT_TRUE(listener.waitForMessages(1, 5s));

  server.endConnectionsForGood();
  ASSERT_TRUE(server.waitForSubscriptions(2, 15s)) << "no new subscription after the fatal error";
  EXPECT_EQ(listener.serverErrors(),
            std::vector<std::string>{"nats: Unknown Protocol Operation on connection [1]\n"});

  server.deliver("korvo.metrics.pbx-01", "slow");
  ASSERT_TRUE(listener.waitForMessages(2, 5s));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(subscription->close());
  auto took = std::chrono::steady_clock::now() - start;
  listener.markClosed();
  EXPECT_TRUE(listener.slowEnded()) << "the close did not wait for the delivery under way";
  EXPECT_LT(took, 2500ms);
  server.deliver("korvo.metrics.pbx-01", "late");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(listener.callsAfterClose(), 0);
}

}  // namespace
}  // namespace emu

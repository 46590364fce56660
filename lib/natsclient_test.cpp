#include "lib/natsclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/exit_status.h"
#include "lib/natsteardown.h"
#include "tests/support/scripted_nats_server.h"

namespace emu {
namespace {

using namespace std::chrono_literals;
using testing::Behaviour;
using testing::ScriptedNatsServer;

// The link changes a client reports, in the order it reports them.
class LinkLog final : public ConnectionUser {
 public:
  void linkChanged(bool up) override {
    std::lock_guard<std::mutex> lock(mu_);
    changes_.push_back(up);
    changed_.notify_all();
  }
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return changes_.size() >= count; });
  }
  std::vector<bool> changes() {
    std::lock_guard<std::mutex> lock(mu_);
    return changes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<bool> changes_;
};

std::unique_ptr<NatsClient> connectTo(const ScriptedNatsServer& server,
                                      std::shared_ptr<ConnectionUser> user, std::string& error) {
  return NatsClient::connect(server.url(), "natsclient-test", std::move(user), error);
}

TEST(NatsClient, ReportsTheLossAndTheReturnOfItsServerInTheirOrder) {
  ScriptedNatsServer server({Behaviour::kAnswer});
  auto log = std::make_shared<LinkLog>();
  std::string error;
  auto client = connectTo(server, log, error);
  ASSERT_TRUE(client) << error;
  ASSERT_TRUE(log->waitFor(1, 5s));
  EXPECT_TRUE(client->connected());
  for (int outage = 0; outage < 3; ++outage) {
    server.dropConnections();
    ASSERT_TRUE(log->waitFor(3 + 2 * outage, 15s)) << "outage " << outage;
  }
  EXPECT_EQ(log->changes(), (std::vector<bool>{true, false, true, false, true, false, true}));
  EXPECT_TRUE(client->close(kCloseDeadline));
}

// The client's state keeps its user for as long as a callback can run, and
// no longer: the caller may let go of it at once, and once the client is
// gone so is the user (nothing holds it in a cycle).
TEST(NatsClient, OwnsItsUserUntilTheClientIsGone) {
  ScriptedNatsServer server({Behaviour::kAnswer});
  auto log = std::make_shared<LinkLog>();
  std::weak_ptr<LinkLog> watched = log;
  std::string error;
  auto client = connectTo(server, std::move(log), error);
  ASSERT_TRUE(client) << error;
  std::shared_ptr<LinkLog> held = watched.lock();
  ASSERT_TRUE(held) << "the client let go of its user while connected";
  ASSERT_TRUE(held->waitFor(1, 5s));
  server.dropConnections();
  EXPECT_TRUE(held->waitFor(2, 15s)) << "the loss did not reach the user";
  held.reset();
  EXPECT_TRUE(client->close(kCloseDeadline));
  EXPECT_FALSE(watched.expired()) << "closed, but the client object still stands";
  client.reset();
  EXPECT_TRUE(watched.expired()) << "the user outlived its client";
}

// Ends as the programs end after a stuck close, with _Exit, since the
// client's threads go on and exit() would wait on what they hold: 0 when
// the close was given up at its deadline, with a line saying how long it
// took; 1 with the reason otherwise.
[[noreturn]] void closeStuckInASilentHandshake() {
  // The first connection answers; the reconnection after the drop meets a
  // server that greets and then says nothing, which this client version
  // would wait on for good.
  ScriptedNatsServer server({Behaviour::kAnswer, Behaviour::kSilentAfterInfo});
  std::string error;
  auto client = connectTo(server, std::make_shared<ConnectionUser>(), error);
  if (!client) {
    std::fprintf(stderr, "no connection: %s\n", error.c_str());
    std::_Exit(1);
  }
  server.dropConnections();
  if (!server.waitForConnections(2, 15s)) {
    std::fprintf(stderr, "no reconnection\n");
    std::_Exit(1);
  }
  auto start = std::chrono::steady_clock::now();
  bool closed = client->close(200ms);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  bool inTime = !closed && took >= 190ms && took < 2s;
  std::fprintf(stderr, "closed=%d after %lld ms\n", closed, static_cast<long long>(took.count()));
  std::_Exit(inTime ? 0 : 1);
}

TEST(NatsClientDeathTest, AStuckCloseIsGivenUpAtItsDeadline) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(closeStuckInASilentHandshake(), ::testing::ExitedWithCode(0), "closed=0 after");
}

TEST(NatsClientDeathTest, AHookThatThrowsEndsTheProcessWithALineNamingWhere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScriptedNatsServer server({Behaviour::kAnswer});
  struct ThrowingUser final : ConnectionUser {
    void connected(natsConnection*) override { throw std::runtime_error("a hook's fault"); }
  };
  auto connectWithAThrowingHook = [&] {
    std::string error;
    auto client = connectTo(server, std::make_shared<ThrowingUser>(), error);
  };
  EXPECT_EXIT(connectWithAThrowingHook(), ::testing::ExitedWithCode(kExitFailure),
              "внутренняя ошибка в clientThread: a hook's fault\n$");
}

}  // namespace
}  // namespace emu

#include "lib/natsclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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
class LinkLog {
 public:
  void add(bool up) {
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

std::unique_ptr<NatsClient> connectTo(const ScriptedNatsServer& server, ClientHooks hooks,
                                      std::string& error) {
  return NatsClient::connect(server.url(), "natsclient-test", std::move(hooks), error);
}

TEST(NatsClient, ReportsTheLossAndTheReturnOfItsServerInTheirOrder) {
  ScriptedNatsServer server({Behaviour::kAnswer});
  LinkLog log;
  ClientHooks hooks;
  hooks.linkChanged = [&log](bool up) { log.add(up); };
  std::string error;
  auto client = connectTo(server, std::move(hooks), error);
  ASSERT_TRUE(client) << error;
  ASSERT_TRUE(log.waitFor(1, 5s));
  EXPECT_TRUE(client->connected());
  for (int outage = 0; outage < 3; ++outage) {
    server.dropConnections();
    ASSERT_TRUE(log.waitFor(3 + 2 * outage, 15s)) << "outage " << outage;
  }
  EXPECT_EQ(log.changes(), (std::vector<bool>{true, false, true, false, true, false, true}));
  EXPECT_TRUE(client->close(kCloseDeadline));
}

TEST(NatsClient, AStuckCloseIsGivenUpAtItsDeadline) {
  // The first connection answers; the reconnection after the drop meets a
  // server that greets and then says nothing, which this client version
  // would wait on for good.
  ScriptedNatsServer server({Behaviour::kAnswer, Behaviour::kSilentAfterInfo});
  std::string error;
  auto client = connectTo(server, ClientHooks{}, error);
  ASSERT_TRUE(client) << error;
  server.dropConnections();
  ASSERT_TRUE(server.waitForConnections(2, 15s));
  auto start = std::chrono::steady_clock::now();
  bool closed = client->close(200ms);
  auto took = std::chrono::steady_clock::now() - start;
  if (closed) GTEST_SKIP() << "the silent handshake had been given up before the close";
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s) << "the close waited past its deadline";
  // Its threads run on and reach what the client holds: kept, as the
  // programs keep a client stuck at its close.
  keepForGood(std::shared_ptr<NatsClient>(std::move(client)));
}

TEST(NatsClientDeathTest, AHookThatThrowsEndsTheProcessWithALineNamingWhere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScriptedNatsServer server({Behaviour::kAnswer});
  auto connectWithAThrowingHook = [&] {
    ClientHooks hooks;
    hooks.connected = [](natsConnection*) { throw std::runtime_error("a hook's fault"); };
    std::string error;
    auto client = connectTo(server, std::move(hooks), error);
  };
  EXPECT_EXIT(connectWithAThrowingHook(), ::testing::ExitedWithCode(kExitFailure),
              "внутренняя ошибка в clientThread: a hook's fault\n$");
}

}  // namespace
}  // namespace emu

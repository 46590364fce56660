#include "lib/natsteardown.h"

#include <nats/nats.h>

#include <vector>

namespace emu {

void closeThenDestroy(natsConnection* connection,
                      std::span<natsSubscription* const> subscriptions) {
  natsConnection_Close(connection);
  for (natsSubscription* subscription : subscriptions) natsSubscription_Destroy(subscription);
  natsConnection_Destroy(connection);
}

namespace {
constexpr std::chrono::milliseconds kFlushStep{100};
}  // namespace

bool flushWhileConnected(natsConnection* connection, std::chrono::milliseconds budget) {
  auto deadline = std::chrono::steady_clock::now() + budget;
  while (natsConnection_Status(connection) == NATS_CONN_STATUS_CONNECTED) {
    natsStatus s = natsConnection_FlushTimeout(connection, kFlushStep.count());
    if (s == NATS_OK) return true;
    if (s != NATS_TIMEOUT || std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

int DeliveriesEnd::watch(natsSubscription* subscription) {
  return natsSubscription_SetOnCompleteCB(subscription, onComplete, this);
}

bool DeliveriesEnd::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return ended_; });
}

void DeliveriesEnd::onComplete(void* closure) noexcept {
  auto* end = static_cast<DeliveriesEnd*>(closure);
  std::lock_guard<std::mutex> lock(end->mu_);
  end->ended_ = true;
  end->cv_.notify_all();
}

void keepForGood(std::shared_ptr<const void> what) {
  static auto* keptMu = new std::mutex;
  static auto* kept = new std::vector<std::shared_ptr<const void>>;
  std::lock_guard<std::mutex> lock(*keptMu);
  kept->push_back(std::move(what));
}

}  // namespace emu

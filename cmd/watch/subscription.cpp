#include "cmd/watch/subscription.h"

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/callbackguard.h"
#include "lib/natsclient.h"
#include "lib/natserrors.h"
#include "lib/natsteardown.h"

namespace emu {

namespace {

constexpr char kConnectionName[] = "emulator-watch";
// How often, in messages, the delivery thread reads the client's drop count.
constexpr std::uint64_t kDroppedEvery = 1024;

}  // namespace

// The client's thread (natsclient.h) owns the connection; a new one, after
// the server closed one for good, gets a subscription of its own, and the
// messages the earlier ones dropped are kept in the count.
struct Subscription::Handle {
  SubscriptionListener* listener = nullptr;
  std::string subject;
  std::unique_ptr<NatsClient> client;
  std::atomic<bool> closing{false};
  std::atomic<std::int64_t> dropped{0};
  // Over every subscription: the one replaced may still deliver a last
  // message while the new one delivers its first.
  std::atomic<std::uint64_t> delivered{0};

  // On the client's thread.
  natsSubscription* sub = nullptr;
  // The first subscription's status, or none when the first attempt found
  // no server.
  std::promise<std::optional<natsStatus>> firstOutcome;
  bool subscribedOnce = false;

  // The end of the deliveries of every subscription made, the current one
  // last: each delivery thread reaches the handle until its end comes.
  // Changed on the client's thread; read by close() once it is gone.
  std::vector<std::unique_ptr<DeliveriesEnd>> ends;

  // The drop count is read on the delivery thread, from the subscription
  // the message came on, and on the client's thread when that one replaces
  // or ends a subscription; only the current subscription's count counts.
  std::mutex dropMu;
  natsSubscription* counted = nullptr;  // guarded by dropMu
  std::int64_t droppedEarlier = 0;      // guarded by dropMu: by the subscriptions replaced

  void refreshDropped(natsSubscription* from) {
    std::lock_guard<std::mutex> lock(dropMu);
    refreshDroppedLocked(from);
  }
  void refreshDroppedLocked(natsSubscription* from) {
    int64_t n = 0;
    if (from != nullptr && from == counted && natsSubscription_GetDropped(from, &n) == NATS_OK) {
      dropped.store(droppedEarlier + n, std::memory_order_relaxed);
    }
  }

  void subscribe(natsConnection* nc);
  void unsubscribe();
  bool deliveriesEnded(std::chrono::steady_clock::time_point deadline);
  bool end(std::chrono::steady_clock::time_point deadline);
};

namespace {

void onMessage(natsConnection*, natsSubscription* sub, natsMsg* msg, void* closure) noexcept {
  auto& h = *static_cast<Subscription::Handle*>(closure);
  guarded("onMessage", [&] {
    if (h.closing.load(std::memory_order_relaxed)) return;
    h.listener->onMessage(natsMsg_GetSubject(msg),
                          std::string_view(natsMsg_GetData(msg),
                                           static_cast<std::size_t>(natsMsg_GetDataLength(msg))));
    if (h.delivered.fetch_add(1, std::memory_order_relaxed) % kDroppedEvery == kDroppedEvery - 1) {
      h.refreshDropped(sub);
    }
  });
  natsMsg_Destroy(msg);
}

}  // namespace

void Subscription::Handle::subscribe(natsConnection* nc) {
  // A subscription replaced here belongs to a connection the server closed
  // for good and the client thread has destroyed: its reader has been
  // joined, so nothing can reach the subscription as it is freed (see
  // natsteardown.h for why that order matters).
  if (sub != nullptr) {
    {
      std::lock_guard<std::mutex> lock(dropMu);
      refreshDroppedLocked(sub);
      droppedEarlier = dropped.load();
      counted = nullptr;
    }
    natsSubscription_Destroy(sub);
    sub = nullptr;
  }
  natsStatus s = natsConnection_Subscribe(&sub, nc, subject.c_str(), onMessage, this);
  if (s == NATS_OK) {
    std::lock_guard<std::mutex> lock(dropMu);
    counted = sub;
  }
  if (s == NATS_OK) {
    ends.push_back(std::make_unique<DeliveriesEnd>());
    s = static_cast<natsStatus>(ends.back()->watch(sub));
  }
  // The subscription is in place at the server once it answers a ping.
  if (s == NATS_OK) s = natsConnection_Flush(nc);
  if (!subscribedOnce) {
    subscribedOnce = true;
    firstOutcome.set_value(s);
  }
}

// The last thing sent on a live connection; the deliveries' end is waited
// for once the connection is closed (end()), which ends them all at once.
void Subscription::Handle::unsubscribe() {
  if (sub == nullptr) return;
  refreshDropped(sub);
  natsSubscription_Unsubscribe(sub);
}

bool Subscription::Handle::deliveriesEnded(std::chrono::steady_clock::time_point deadline) {
  for (const std::unique_ptr<DeliveriesEnd>& e : ends) {
    if (!e->waitUntil(deadline)) return false;
  }
  return true;
}

// Closes the client, then waits for every delivery thread to be done with
// the handle, all within the deadline. When either does not end in time,
// the client's threads may still reach the handle: the caller keeps it for
// good, and the client is kept here (its destructor would wait on it once
// more).
bool Subscription::Handle::end(std::chrono::steady_clock::time_point deadline) {
  closing = true;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (!client->close(std::max(left, std::chrono::milliseconds(0))) || !deliveriesEnded(deadline)) {
    keepForGood(std::shared_ptr<NatsClient>(client.release()));
    return false;
  }
  client.reset();
  if (sub != nullptr) {
    refreshDropped(sub);
    natsSubscription_Destroy(sub);
    sub = nullptr;
  }
  return true;
}

std::unique_ptr<Subscription> Subscription::open(std::string_view serverListText,
                                                 const std::string& subject,
                                                 SubscriptionListener& listener,
                                                 std::string& error) {
  auto handle = std::make_shared<Handle>();
  Handle* h = handle.get();
  h->listener = &listener;
  h->subject = subject;
  std::future<std::optional<natsStatus>> outcome = h->firstOutcome.get_future();

  ClientHooks hooks;
  hooks.connected = [h](natsConnection* nc) { h->subscribe(nc); };
  hooks.finish = [h](natsConnection*) { h->unsubscribe(); };
  hooks.noServer = [h](const std::string& error) {
    h->listener->onNoServer(error);
    h->subscribedOnce = true;
    h->firstOutcome.set_value(std::nullopt);
  };
  hooks.linkChanged = [h](bool up) {
    if (!h->closing) h->listener->onLink(up ? LinkState::kConnected : LinkState::kReconnecting);
  };
  // Slow-consumer reports come once per spell of drops; the count they
  // stand for is shown from the drop counter instead of as a line.
  hooks.serverError = [h](int status, const std::string& line) {
    if (h->closing || status == NATS_SLOW_CONSUMER) return;
    h->listener->onServerError(line);
  };

  h->client = NatsClient::connect(serverListText, kConnectionName, std::move(hooks), error);
  if (!h->client) return nullptr;
  std::optional<natsStatus> s = outcome.get();
  if (s && *s != NATS_OK) {
    error = natsErrorText(*s);
    if (!h->end(std::chrono::steady_clock::now() + kCloseDeadline)) keepForGood(handle);
    return nullptr;
  }
  return std::unique_ptr<Subscription>(new Subscription(std::move(handle)));
}

Subscription::Subscription(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

Subscription::~Subscription() { close(); }

std::int64_t Subscription::dropped() const {
  return handle_->dropped.load(std::memory_order_relaxed);
}

bool Subscription::close() {
  if (!handle_->client) return true;
  if (handle_->end(std::chrono::steady_clock::now() + kCloseDeadline)) return true;
  keepForGood(handle_);
  return false;
}

}  // namespace emu

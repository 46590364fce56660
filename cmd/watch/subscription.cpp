#include "cmd/watch/subscription.h"

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/natsclient.h"
#include "lib/natserrors.h"

namespace emu {

namespace {

constexpr char kConnectionName[] = "emulator-watch";
// How often, in messages, the delivery thread reads the client's drop count.
constexpr std::uint64_t kDroppedEvery = 1024;
// How long the close waits for the deliveries under way to end.
constexpr auto kDeliveriesWait = std::chrono::seconds(1);
constexpr auto kCloseDeadline = std::chrono::milliseconds(2500);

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

  std::mutex mu;
  std::condition_variable ended;
  bool deliveriesEnded = false;  // guarded by mu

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
};

namespace {

void onMessage(natsConnection*, natsSubscription* sub, natsMsg* msg, void* closure) {
  auto& h = *static_cast<Subscription::Handle*>(closure);
  if (!h.closing.load(std::memory_order_relaxed)) {
    h.listener->onMessage(natsMsg_GetSubject(msg),
                          std::string_view(natsMsg_GetData(msg),
                                           static_cast<std::size_t>(natsMsg_GetDataLength(msg))));
    if (h.delivered.fetch_add(1, std::memory_order_relaxed) % kDroppedEvery == kDroppedEvery - 1) {
      h.refreshDropped(sub);
    }
  }
  natsMsg_Destroy(msg);
}

void onComplete(void* closure) {
  auto& h = *static_cast<Subscription::Handle*>(closure);
  std::lock_guard<std::mutex> lock(h.mu);
  h.deliveriesEnded = true;
  h.ended.notify_all();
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
  {
    std::lock_guard<std::mutex> lock(mu);
    deliveriesEnded = false;
  }
  natsStatus s = natsConnection_Subscribe(&sub, nc, subject.c_str(), onMessage, this);
  if (s == NATS_OK) {
    std::lock_guard<std::mutex> lock(dropMu);
    counted = sub;
  }
  if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub, onComplete, this);
  // The subscription is in place at the server once it answers a ping.
  if (s == NATS_OK) s = natsConnection_Flush(nc);
  if (!subscribedOnce) {
    subscribedOnce = true;
    firstOutcome.set_value(s);
  }
}

void Subscription::Handle::unsubscribe() {
  if (sub == nullptr) return;
  refreshDropped(sub);
  natsSubscription_Unsubscribe(sub);
  std::unique_lock<std::mutex> lock(mu);
  ended.wait_for(lock, kDeliveriesWait, [&] { return deliveriesEnded; });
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
    h->closing = true;
    h->client->close(kCloseDeadline);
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
  handle_->closing = true;
  if (!handle_->client->close(kCloseDeadline)) {
    // A client stuck in a handshake keeps its threads, and they reach the
    // handle: both are kept for the rest of the process, by a deliberate
    // leak that nothing destroys, not even exit() (a static's destructor
    // would run there while those threads may still use the handle).
    static auto* keptMu = new std::mutex;
    static auto* keptForStuckClients = new std::vector<std::shared_ptr<Handle>>;
    {
      std::lock_guard<std::mutex> lock(*keptMu);
      keptForStuckClients->push_back(handle_);
    }
    (void)handle_->client.release();
    return false;
  }
  handle_->client.reset();
  // The client's threads are gone: nothing delivers to the subscription
  // any more, which keeps the connection it was made on until it goes.
  if (handle_->sub != nullptr) {
    handle_->refreshDropped(handle_->sub);
    natsSubscription_Destroy(handle_->sub);
    handle_->sub = nullptr;
  }
  return true;
}

}  // namespace emu

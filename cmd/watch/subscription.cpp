#include "cmd/watch/subscription.h"

#include <nats/nats.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/natsconn.h"
#include "lib/natsurl.h"

namespace emu {

namespace {

constexpr char kConnectionName[] = "emulator-watch";
// How often, in messages, the delivery thread reads the client's drop count.
constexpr std::uint64_t kDroppedEvery = 1024;
// How long close() waits for each of the client's last callbacks.
constexpr auto kCallbackWait = std::chrono::seconds(2);

}  // namespace

struct Subscription::Handle {
  SubscriptionListener* listener = nullptr;
  natsConnection* nc = nullptr;
  natsSubscription* sub = nullptr;
  std::atomic<std::int64_t> dropped{0};
  std::atomic<bool> closing{false};
  std::uint64_t delivered = 0;  // on the delivery thread only

  // The last callbacks of the client: the delivery thread's end and the
  // connection's closed handler. close() waits for both before the handle
  // can go, since the client runs them on its own threads.
  std::mutex mu;
  std::condition_variable ended;
  bool deliveriesEnded = false;
  bool connectionClosed = false;

  void signal(bool Handle::*flag) {
    std::lock_guard<std::mutex> lock(mu);
    this->*flag = true;
    ended.notify_all();
  }
  void waitFor(bool Handle::*flag) {
    std::unique_lock<std::mutex> lock(mu);
    ended.wait_for(lock, kCallbackWait, [&] { return this->*flag; });
  }

  // Ends the subscription (when there is one) and the connection.
  void shutDown() {
    closing = true;
    if (sub != nullptr) {
      natsSubscription_Unsubscribe(sub);
      waitFor(&Handle::deliveriesEnded);
      natsSubscription_Destroy(sub);
      sub = nullptr;
    }
    if (nc != nullptr) {
      natsConnection_Close(nc);
      waitFor(&Handle::connectionClosed);
      natsConnection_Destroy(nc);
      nc = nullptr;
    }
  }

  void refreshDropped() {
    int64_t n = 0;
    if (sub != nullptr && natsSubscription_GetDropped(sub, &n) == NATS_OK) {
      dropped.store(n, std::memory_order_relaxed);
    }
  }
};

namespace {

void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto& h = *static_cast<Subscription::Handle*>(closure);
  if (!h.closing.load(std::memory_order_relaxed)) {
    h.listener->onMessage(natsMsg_GetSubject(msg),
                          std::string_view(natsMsg_GetData(msg),
                                           static_cast<std::size_t>(natsMsg_GetDataLength(msg))));
    if (++h.delivered % kDroppedEvery == 0) h.refreshDropped();
  }
  natsMsg_Destroy(msg);
}

void onComplete(void* closure) {
  static_cast<Subscription::Handle*>(closure)->signal(&Subscription::Handle::deliveriesEnded);
}

void onDisconnected(natsConnection*, void* closure) {
  auto& h = *static_cast<Subscription::Handle*>(closure);
  if (!h.closing) h.listener->onLink(LinkState::kReconnecting);
}

void onReconnected(natsConnection*, void* closure) {
  auto& h = *static_cast<Subscription::Handle*>(closure);
  if (!h.closing) h.listener->onLink(LinkState::kConnected);
}

void onClosed(natsConnection*, void* closure) {
  auto& h = *static_cast<Subscription::Handle*>(closure);
  if (!h.closing) h.listener->onLink(LinkState::kClosed);
  h.signal(&Subscription::Handle::connectionClosed);
}

// Slow-consumer reports come once per spell of drops; the count they stand
// for is shown from the drop counter instead of as a line.
void onServerError(natsConnection* nc, natsSubscription*, natsStatus status, void* closure) {
  auto& h = *static_cast<Subscription::Handle*>(closure);
  if (h.closing) return;
  if (status == NATS_SLOW_CONSUMER) {
    h.refreshDropped();
    return;
  }
  const char* text = nats_GetLastError(nullptr);
  std::string serverText = text != nullptr && *text != '\0' ? text : natsStatus_GetText(status);
  uint64_t id = 0;
  natsConnection_GetClientID(nc, &id);
  h.listener->onServerError(asyncErrorLine(serverText, id));
}

struct OptionsDeleter {
  void operator()(natsOptions* o) const { natsOptions_Destroy(o); }
};

natsStatus configure(natsOptions* opts, const ServerList& servers, Subscription::Handle* h) {
  natsStatus s = natsOptions_SetMaxReconnect(opts, -1);
  if (s == NATS_OK) s = natsOptions_SetName(opts, kConnectionName);
  if (s == NATS_OK) s = natsOptions_SetErrorHandler(opts, onServerError, h);
  if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(opts, onDisconnected, h);
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts, onReconnected, h);
  if (s == NATS_OK) s = natsOptions_SetClosedCB(opts, onClosed, h);
  if (s == NATS_OK && servers.wantsTLS) s = natsOptions_SetSecure(opts, true);
  if (s == NATS_OK && !servers.urls.empty()) {
    std::vector<const char*> urls;
    for (const std::string& url : servers.urls) urls.push_back(url.c_str());
    s = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
  }
  return s;
}

natsStatus connectAndSubscribe(std::string_view serverListText, const std::string& subject,
                               Subscription::Handle* h) {
  natsOptions* raw = nullptr;
  natsStatus s = natsOptions_Create(&raw);
  std::unique_ptr<natsOptions, OptionsDeleter> opts(raw);
  if (s == NATS_OK) s = configure(opts.get(), parseServerList(serverListText), h);
  if (s == NATS_OK) s = natsConnection_Connect(&h->nc, opts.get());
  if (s == NATS_OK) s = natsConnection_Subscribe(&h->sub, h->nc, subject.c_str(), onMessage, h);
  if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(h->sub, onComplete, h);
  // The subscription is in place at the server once it answers a ping.
  if (s == NATS_OK) s = natsConnection_Flush(h->nc);
  return s;
}

}  // namespace

std::unique_ptr<Subscription> Subscription::open(std::string_view serverListText,
                                                 const std::string& subject,
                                                 SubscriptionListener& listener,
                                                 std::string& error) {
  auto handle = std::make_unique<Handle>();
  handle->listener = &listener;
  natsStatus s = NATS_OK;
  // The client's threads keep the signal mask of the thread that starts
  // them: started here with SIGINT and SIGTERM blocked, they leave both to
  // the watcher's own wait, as the emulator's connection does.
  std::thread([&] {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    s = connectAndSubscribe(serverListText, subject, handle.get());
  }).join();
  if (s != NATS_OK) {
    error = natsErrorText(s);
    handle->shutDown();
    return nullptr;
  }
  return std::unique_ptr<Subscription>(new Subscription(std::move(handle)));
}

Subscription::Subscription(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

Subscription::~Subscription() { close(); }

std::int64_t Subscription::dropped() const {
  return handle_->dropped.load(std::memory_order_relaxed);
}

void Subscription::close() {
  if (handle_->nc == nullptr) return;
  handle_->refreshDropped();
  handle_->shutDown();
}

}  // namespace emu

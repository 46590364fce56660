#include "cmd/watch/io/subscription.h"

#include <nats/nats.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/watch/io/durable.h"
#include "lib/callbackguard.h"
#include "lib/natsclient.h"
#include "lib/natserrors.h"
#include "lib/natsteardown.h"

namespace emu {

namespace {

constexpr char kConnectionName[] = "emulator-watch";

Duration wallNow() {
  timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  return static_cast<Duration>(wall.tv_sec) * kSecond + wall.tv_nsec;
}
// How often, in messages, the delivery thread reads the client's drop count.
constexpr std::uint64_t kDroppedEvery = 1024;

}  // namespace

// The client's user on the watcher's side. The client's thread
// (natsclient.h) owns the connection and, through its state, this; a new
// connection, after the server closed one for good, gets a subscription of
// its own, and the messages the earlier ones dropped are kept in the count.
// Each subscription's delivery thread reaches this through the callback's
// closure until that subscription's deliveries end.
class SubscriberUser final : public ConnectionUser {
 public:
  SubscriberUser(SubscriptionListener& listener, std::string subject, StreamSettings stream)
      : listener_(listener), subject_(std::move(subject)), stream_(std::move(stream)) {}
  ~SubscriberUser() override {
    if (js_ != nullptr) jsCtx_Destroy(js_);
  }

  // How the first subscription went: its status, or none when the first
  // attempt found no server; with a stream, what was made or what is wrong.
  struct FirstOutcome {
    std::optional<natsStatus> status;
    std::string error;
    std::string made;
  };
  std::future<FirstOutcome> firstOutcome() { return firstOutcome_.get_future(); }
  std::int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  void connected(natsConnection* nc) override { subscribe(nc); }
  // The last thing sent on a live connection; the deliveries' end is waited
  // for once the connection is closed, which ends them all at once.
  void finish(natsConnection*) override {
    // The last acknowledgements go on the live connection.
    if (DurableReader* reader = durableReader()) reader->stop();
    if (sub_ == nullptr) return;
    refreshDropped(sub_);
    natsSubscription_Unsubscribe(sub_);
  }
  bool noServer(const std::string& error) override {
    listener_.onNoServer(error);
    subscribedOnce_ = true;
    firstOutcome_.set_value({});
    return true;
  }
  void linkChanged(bool up) override {
    if (DurableReader* reader = durableReader(); reader != nullptr && up) reader->resync();
    linkUp_ = up;
    // The connection's state tells more than the stream's until it is back.
    streamFault_ = false;
    if (!closing_) listener_.onLink(up ? LinkState::kConnected : LinkState::kReconnecting);
  }
  // Slow-consumer reports come once per spell of drops; the count they
  // stand for is shown from the drop counter instead of as a line. A
  // stream's consumer that lost its heartbeats or its consumer gives no
  // records until it is made again: that is the stream's fault, shown as
  // the link's state.
  void serverError(int status, const std::string& line) override {
    if (closing_ || status == NATS_SLOW_CONSUMER) return;
    if (!stream_.name.empty() && (status == NATS_MISSED_HEARTBEAT || status == NATS_NOT_FOUND)) {
      streamFailed(line.substr(0, line.find('\n')));
    }
    listener_.onServerError(line);
  }
  void streamFailed(std::string error) {
    if (closing_ || !linkUp_ || streamFault_.exchange(true)) return;
    listener_.onStreamFault(std::move(error));
  }
  void streamBack() {
    if (closing_ || !streamFault_.exchange(false)) return;
    listener_.onLink(LinkState::kConnected);
  }

  // From the close on, no message reaches the listener.
  void stopDelivering() {
    closing_ = true;
    std::lock_guard<std::mutex> lock(readerMu_);
    if (reader_) reader_->stopDelivering();
  }
  void acknowledgeThrough(std::uint64_t sequence) {
    std::lock_guard<std::mutex> lock(readerMu_);
    if (reader_) reader_->acknowledgeThrough(sequence);
  }
  std::optional<std::uint64_t> acknowledged() {
    std::lock_guard<std::mutex> lock(readerMu_);
    if (!reader_) return std::nullopt;
    return reader_->acknowledged();
  }
  // The end of the deliveries of every subscription made, within the
  // deadline; read once the client's thread is gone.
  bool deliveriesEnded(std::chrono::steady_clock::time_point deadline) {
    for (const std::unique_ptr<DeliveriesEnd>& e : ends_) {
      if (!e->waitUntil(deadline)) return false;
    }
    return true;
  }
  // Once the deliveries ended and the connection is gone.
  void destroySubscription() {
    replaceReader(nullptr);
    if (sub_ == nullptr) return;
    refreshDropped(sub_);
    natsSubscription_Destroy(sub_);
    sub_ = nullptr;
  }

 private:
  static void onMessage(natsConnection*, natsSubscription* sub, natsMsg* msg,
                        void* closure) noexcept;
  void deliver(natsSubscription* sub, natsMsg* msg);
  void subscribe(natsConnection* nc);
  // The stream judged or made and read, at the first connection, and a
  // consumer of it on this one.
  natsStatus subscribeToStream(natsConnection* nc, std::string& error, std::string& made);
  // The stream judged or made, and what it kept read to the listener; with
  // a durable consumer, the consumer found or made, and `judged` the last
  // record judged, by an earlier reader or in what was read.
  bool readStreamAtStart(std::string& error, std::string& made, std::uint64_t& judged);
  // With a durable consumer: its reader on this connection.
  natsStatus readDurable(std::uint64_t judged, std::string& error);
  // Read on the client's thread, or under readerMu_ elsewhere.
  DurableReader* durableReader() {
    std::lock_guard<std::mutex> lock(readerMu_);
    return reader_.get();
  }
  void replaceReader(std::unique_ptr<DurableReader> reader) {
    std::unique_ptr<DurableReader> old;
    {
      std::lock_guard<std::mutex> lock(readerMu_);
      old = std::move(reader_);
      reader_ = std::move(reader);
    }
    old.reset();  // joined outside the lock: its deliveries may take it
  }
  void refreshDropped(natsSubscription* from) {
    std::lock_guard<std::mutex> lock(dropMu_);
    refreshDroppedLocked(from);
  }
  void refreshDroppedLocked(natsSubscription* from) {
    int64_t n = 0;
    if (from != nullptr && from == counted_ && natsSubscription_GetDropped(from, &n) == NATS_OK) {
      dropped_.store(droppedEarlier_ + n, std::memory_order_relaxed);
    }
  }

  SubscriptionListener& listener_;
  const std::string subject_;
  const StreamSettings stream_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> linkUp_{true};
  std::atomic<bool> streamFault_{false};
  std::atomic<std::int64_t> dropped_{0};
  // Over every subscription: the one replaced may still deliver a last
  // message while the new one delivers its first.
  std::atomic<std::uint64_t> delivered_{0};

  // On the client's thread.
  natsSubscription* sub_ = nullptr;
  jsCtx* js_ = nullptr;  // with a stream: of the connection that sub_ is on
  // With a stream: the last record read or delivered, after which a
  // consumer on a new connection goes on. Written by the delivery threads,
  // read on the client's.
  std::atomic<std::uint64_t> lastSequence_{0};
  bool streamRead_ = false;
  // With a durable consumer: its reader, and whether at the start an
  // earlier reader left records unacknowledged.
  std::mutex readerMu_;
  std::unique_ptr<DurableReader> reader_;  // guarded by readerMu_; replaced on the client's thread
  bool earlierLeftUnacknowledged_ = false;
  std::promise<FirstOutcome> firstOutcome_;
  bool subscribedOnce_ = false;

  // One end for every subscription made, the current one last, never
  // shared: each delivery thread reaches this until its own end comes.
  // Changed on the client's thread; read by the close once it is gone.
  std::vector<std::unique_ptr<DeliveriesEnd>> ends_;

  // The drop count is read on the delivery thread, from the subscription
  // the message came on, and on the client's thread when that one replaces
  // or ends a subscription; only the current subscription's count counts.
  std::mutex dropMu_;
  natsSubscription* counted_ = nullptr;  // guarded by dropMu_
  std::int64_t droppedEarlier_ = 0;      // guarded by dropMu_: by the subscriptions replaced
};

void SubscriberUser::onMessage(natsConnection*, natsSubscription* sub, natsMsg* msg,
                               void* closure) noexcept {
  guarded("onMessage", [&] { static_cast<SubscriberUser*>(closure)->deliver(sub, msg); });
  natsMsg_Destroy(msg);
}

void SubscriberUser::deliver(natsSubscription* sub, natsMsg* msg) {
  if (closing_.load(std::memory_order_relaxed)) return;
  StoredMessage stored;
  if (!stream_.name.empty() && storedPlace(msg, stored)) {
    streamBack();
    listener_.onStoredMessage(stored);
    lastSequence_.store(stored.sequence, std::memory_order_relaxed);
  } else {
    listener_.onMessage(natsMsg_GetSubject(msg),
                        std::string_view(natsMsg_GetData(msg),
                                         static_cast<std::size_t>(natsMsg_GetDataLength(msg))));
  }
  if (delivered_.fetch_add(1, std::memory_order_relaxed) % kDroppedEvery == kDroppedEvery - 1) {
    refreshDropped(sub);
  }
}

void SubscriberUser::subscribe(natsConnection* nc) {
  // A subscription replaced here belongs to a connection the server closed
  // for good and the client thread has destroyed: its reader has been
  // joined, so nothing can reach the subscription as it is freed (see
  // natsteardown.h for why that order matters).
  replaceReader(nullptr);
  if (sub_ != nullptr) {
    {
      std::lock_guard<std::mutex> lock(dropMu_);
      refreshDroppedLocked(sub_);
      droppedEarlier_ = dropped_.load();
      counted_ = nullptr;
    }
    natsSubscription_Destroy(sub_);
    sub_ = nullptr;
  }
  std::string error;
  std::string made;
  natsStatus s = stream_.name.empty()
                     ? natsConnection_Subscribe(&sub_, nc, subject_.c_str(), onMessage, this)
                     : subscribeToStream(nc, error, made);
  if (s == NATS_OK && sub_ != nullptr) {
    std::lock_guard<std::mutex> lock(dropMu_);
    counted_ = sub_;
  }
  if (s == NATS_OK && sub_ != nullptr) {
    ends_.push_back(std::make_unique<DeliveriesEnd>());
    s = static_cast<natsStatus>(ends_.back()->watch(sub_));
  }
  // The subscription is in place at the server once it answers a ping.
  if (s == NATS_OK) s = natsConnection_Flush(nc);
  if (!subscribedOnce_) {
    subscribedOnce_ = true;
    firstOutcome_.set_value({s, std::move(error), std::move(made)});
  }
}

natsStatus SubscriberUser::subscribeToStream(natsConnection* nc, std::string& error,
                                             std::string& made) {
  if (js_ != nullptr) jsCtx_Destroy(js_);
  js_ = nullptr;
  natsStatus s = natsConnection_JetStream(&js_, nc, nullptr);
  if (s != NATS_OK) return s;
  if (!streamRead_) {
    std::uint64_t judged = 0;
    if (!readStreamAtStart(error, made, judged)) return NATS_ERR;
    lastSequence_.store(judged);
    streamRead_ = true;
  }
  if (!stream_.durable.empty()) return readDurable(lastSequence_.load(), error);
  return subscribeAfter(&sub_, js_, stream_, subject_, lastSequence_.load(), onMessage, this,
                        error);
}

bool SubscriberUser::readStreamAtStart(std::string& error, std::string& made,
                                       std::uint64_t& judged) {
  Duration firstStored = 0;
  if (!prepareStream(js_, stream_, subject_, made, firstStored, error)) return false;
  DurablePlace durable;
  if (!stream_.durable.empty() && !findDurable(js_, stream_, subject_, durable, error)) {
    return false;
  }
  Duration now = wallNow();
  StreamReading reading{now, 0, std::nullopt};
  if (durable.exists) {
    // The past is what the last reader judged; what it left is judged now,
    // on the times it was stored, from just after its last record.
    reading.through = durable.acknowledged;
    Duration last = durable.acknowledged > 0 ? storedTimeOf(js_, stream_, durable.acknowledged) : 0;
    reading.from = last > 0 ? last + 1 : now;
    listener_.onWindowStart(reading.from, 0);
    earlierLeftUnacknowledged_ = durable.unacknowledged > 0;
  } else if (stream_.from) {
    reading.from = windowStartWall(*stream_.from, now, firstStored > 0 ? firstStored : now);
    if (stream_.window > 0) reading.until = reading.from + stream_.window;
    listener_.onWindowStart(reading.from, stream_.window);
  }
  bool pastEnded = false;
  auto endPast = [&] {
    if (!pastEnded) listener_.onStreamHistoryEnd();
    pastEnded = true;
  };
  std::uint64_t lastRead = 0;
  bool read = readStream(
      js_, stream_, subject_, reading,
      [this](const StoredMessage& m) { listener_.onStreamHistory(m); },
      [&](const StoredMessage& m) {
        endPast();
        listener_.onStoredMessage(m);
      },
      lastRead, error);
  if (!read) return false;
  endPast();
  judged = durable.exists ? durable.acknowledged : lastRead;
  if (!stream_.durable.empty() && !durable.exists &&
      !makeDurable(js_, stream_, subject_, lastRead + 1, error)) {
    return false;
  }
  // A resumed consumer's reader tells when it has caught up.
  if (!durable.exists) listener_.onStreamCaughtUp();
  return true;
}

natsStatus SubscriberUser::readDurable(std::uint64_t judged, std::string& error) {
  DurableReader::Listener listener{[this](const StoredMessage& m) {
                                     if (closing_.load(std::memory_order_relaxed)) return;
                                     listener_.onStoredMessage(m);
                                     lastSequence_.store(m.sequence, std::memory_order_relaxed);
                                   },
                                   [this] { listener_.onStreamCaughtUp(); },
                                   [this](std::string error) { streamFailed(std::move(error)); },
                                   [this] { streamBack(); }};
  std::unique_ptr<DurableReader> reader = DurableReader::start(
      js_, stream_, subject_, judged, earlierLeftUnacknowledged_, std::move(listener), error);
  if (!reader) return NATS_ERR;
  earlierLeftUnacknowledged_ = false;
  replaceReader(std::move(reader));
  return NATS_OK;
}

std::unique_ptr<Subscription> Subscription::open(std::string_view serverListText,
                                                 const std::string& subject,
                                                 const StreamSettings& stream,
                                                 SubscriptionListener& listener, std::string& error,
                                                 StreamOutcome& streamOutcome) {
  auto subscriber = std::make_shared<SubscriberUser>(listener, subject, stream);
  std::future<SubscriberUser::FirstOutcome> outcome = subscriber->firstOutcome();
  std::unique_ptr<NatsClient> client =
      NatsClient::connect(serverListText, kConnectionName, subscriber, error);
  if (!client) return nullptr;
  std::unique_ptr<Subscription> subscription(
      new Subscription(std::move(subscriber), std::move(client)));
  SubscriberUser::FirstOutcome first = outcome.get();
  streamOutcome.made = std::move(first.made);
  if (first.status && *first.status != NATS_OK) {
    streamOutcome.fault = !first.error.empty();
    error = first.error.empty() ? natsErrorText(*first.status) : std::move(first.error);
    return nullptr;  // closed by its destructor
  }
  return subscription;
}

Subscription::Subscription(std::shared_ptr<SubscriberUser> subscriber,
                           std::unique_ptr<NatsClient> client)
    : subscriber_(std::move(subscriber)), client_(std::move(client)) {}

Subscription::~Subscription() { close(); }

std::int64_t Subscription::dropped() const { return subscriber_->dropped(); }

void Subscription::acknowledgeThrough(std::uint64_t sequence) {
  subscriber_->acknowledgeThrough(sequence);
}

void Subscription::stopDelivering() { subscriber_->stopDelivering(); }

std::optional<std::uint64_t> Subscription::acknowledged() const {
  return subscriber_->acknowledged();
}

// Closes the client, then waits for every delivery thread to be done with
// the subscriber, all within the deadline. When either does not end in
// time, the client's threads may still reach the subscriber: the client,
// whose state owns it, is kept for good.
bool Subscription::close() {
  if (!client_) return true;
  auto deadline = std::chrono::steady_clock::now() + kCloseDeadline;
  subscriber_->stopDelivering();
  if (!client_->close(kCloseDeadline) || !subscriber_->deliveriesEnded(deadline)) {
    keepForGood(std::shared_ptr<NatsClient>(client_.release()));
    return false;
  }
  client_.reset();
  subscriber_->destroySubscription();
  return true;
}

}  // namespace emu

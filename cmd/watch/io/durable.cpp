/*
 * Looks up or creates a durable pull consumer, then reads it on a background thread that hands
 * each new record to a listener. A fetched batch passes through take(), which delivers a record
 * and parks its message in held_, and acknowledgeThrough() later empties that queue from whichever
 * thread calls it. Three mutexes divide the work: one for stopping, one for delivery, one for the
 * held messages. On shutdown, stopDelivering() makes the reader drop what it fetches, and stop()
 * then ends the thread.
 */
#include "cmd/watch/io/durable.h"

#include <memory>
#include <optional>

namespace emu {

namespace {

// How many records a fetch asks for, and how long it waits for the first:
// short enough that acknowledgements and a stop are not held up.
constexpr int kFetchBatch = 1024;
constexpr std::int64_t kFetchWaitMillis = 200;
// After a fetch that failed (no connection): the wait before the next.
constexpr Duration kFetchRetry = 200 * kMillisecond;
// Beyond the acknowledgement wait: the server's look for expired
// deliveries comes a little after it.
constexpr Duration kRedeliveryMargin = kSecond;
// How long an acknowledgement waits for the server's answer: a tick's.
constexpr std::int64_t kAckAnswerWaitMillis = 200;

// Why a consumer the server has cannot be the watcher's, or empty.
std::string durableMistake(const jsConsumerConfig& config, const StreamSettings& settings,
                           const std::string& subject) {
  std::string named = "потребитель " + settings.durable + " потока " + settings.name;
  // The client gives a null pointer for a consumer without a filter, and a std::string cannot be
  // built from null.
  std::string filter = config.FilterSubject != nullptr ? config.FilterSubject : "";
  // The comparison is exact: a consumer filtered on "a.*" is refused for the subject "a.b",
  // although it would deliver those records too.
  if (filter != subject) {
    return named + " уже читает тему " + (filter.empty() ? "всего потока" : filter) + ", а не " +
           subject + ": назовите в -durable другое имя или удалите его";
  }
  if (config.DeliverSubject != nullptr && *config.DeliverSubject != '\0') {
    return named +
           " доставляет записи сам (push), а наблюдатель читает их запросами: "
           "назовите в -durable другое имя или удалите его";
  }
  // acknowledgeThrough() answers only the newest of the records it releases. Under any other
  // policy the older ones would stay pending and be sent again.
  if (config.AckPolicy != js_AckAll) {
    return named +
           " подтверждает записи не все сразу: назовите в -durable другое имя или "
           "удалите его";
  }
  return {};
}

}  // namespace

bool findDurable(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                 DurablePlace& place, std::string& error) {
  jsConsumerInfo* raw = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s =
      js_GetConsumerInfo(&raw, js, settings.name.c_str(), settings.durable.c_str(), nullptr, &code);
  std::unique_ptr<jsConsumerInfo, ConsumerInfoFree> ci(raw);
  // A missing consumer is a success: `place` is left untouched, so its `exists` keeps the default
  // false and tells the caller that one has still to be made.
  if (s == NATS_NOT_FOUND || code == JSConsumerNotFoundErr) return true;
  if (s != NATS_OK) {
    error = "не удалось узнать о потребителе: " + jetStreamError(s, code);
    return false;
  }
  error = durableMistake(*ci->Config, settings, subject);
  if (!error.empty()) return false;
  place.exists = true;
  place.acknowledged = ci->AckFloor.Stream;
  place.unacknowledged = ci->NumAckPending;
  return true;
}

// The subject, the pull delivery and the acknowledgement policy set here are the ones
// durableMistake() demands, so a consumer made now passes findDurable() at the next start.
bool makeDurable(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                 std::uint64_t startSequence, std::string& error) {
  jsConsumerConfig config;
  jsConsumerConfig_Init(&config);
  config.Durable = settings.durable.c_str();
  config.FilterSubject = subject.c_str();
  config.AckPolicy = js_AckAll;
  config.AckWait = kDurableAckWait;
  // The server stops sending once this many records are unacknowledged: 65536 is 64 full fetches
  // of 1024.
  config.MaxAckPending = kDurableAckPendingMost;
  config.DeliverPolicy = js_DeliverByStartSequence;
  // The start sequence is itself delivered: to go on after record 41, pass 42.
  config.OptStartSeq = startSequence;
  jsConsumerInfo* raw = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_AddConsumer(&raw, js, settings.name.c_str(), &config, nullptr, &code);
  std::unique_ptr<jsConsumerInfo, ConsumerInfoFree> ci(raw);
  if (s == NATS_OK) return true;
  error = "не удалось создать потребителя " + settings.durable + ": " + jetStreamError(s, code);
  return false;
}

std::unique_ptr<DurableReader> DurableReader::start(jsCtx* js, const StreamSettings& settings,
                                                    const std::string& subject,
                                                    std::uint64_t judged, bool waitFirst,
                                                    Listener listener, std::string& error) {
  jsSubOptions options;
  jsSubOptions_Init(&options);
  options.Stream = settings.name.c_str();
  // Naming both stream and consumer binds to the existing consumer and its settings.
  options.Consumer = settings.durable.c_str();
  natsSubscription* sub = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_PullSubscribe(&sub, js, subject.c_str(), settings.durable.c_str(), nullptr,
                                  &options, &code);
  if (s != NATS_OK) {
    error = "не удалось читать потребителя " + settings.durable + ": " + jetStreamError(s, code);
    return nullptr;
  }
  std::unique_ptr<DurableReader> reader(
      new DurableReader(sub, settings.durable, judged, waitFirst, std::move(listener)));
  // The thread keeps a raw pointer. It stays valid because the object lives on the heap, whoever
  // holds the unique_ptr, and because the destructor joins the thread before anything is freed.
  reader->thread_ = std::thread([r = reader.get()] { r->run(); });
  return reader;
}

DurableReader::DurableReader(natsSubscription* sub, std::string name, std::uint64_t judged,
                             bool waitFirst, Listener listener)
    : sub_(sub),
      name_(std::move(name)),
      listener_(std::move(listener)),
      judged_(judged),
      waitFirst_(waitFirst) {
  acknowledged_.store(judged);
}

// The thread must end first, since it uses both the subscription and held_. Messages still held
// are freed without an acknowledgement, so the server sends them again to the next reader.
DurableReader::~DurableReader() {
  stop();
  for (const Held& h : held_) natsMsg_Destroy(h.msg);
  natsSubscription_Destroy(sub_);
}

// Releases the held records up to `sequence` and answers the last of them. With 5, 7 and 9 held
// and `sequence` 8, record 5 is freed, 7 is acknowledged and 9 stays.
void DurableReader::acknowledgeThrough(std::uint64_t sequence) {
  natsMsg* last = nullptr;
  {
    // The lock covers only the queue, not the wait for the server below, so the reader's thread
    // can go on adding records meanwhile.
    std::lock_guard<std::mutex> lock(heldMu_);
    while (!held_.empty() && held_.front().sequence <= sequence) {
      if (last != nullptr) natsMsg_Destroy(last);
      last = held_.front().msg;
      held_.pop_front();
    }
  }
  if (last == nullptr) return;
  // All records up to this one: the consumer acknowledges all at once. A
  // failed answer (no connection) leaves them to be sent again, and this
  // reader acknowledges them then without judging them again.
  jsOptions options;
  jsOptions_Init(&options);
  options.Wait = kAckAnswerWaitMillis;
  if (natsMsg_AckSync(last, &options, nullptr) == NATS_OK) {
    std::uint64_t confirmed = acknowledged_.load();
    std::uint64_t mine = 0;
    jsMsgMetaData* meta = nullptr;
    // Without readable metadata `mine` stays 0, and the confirmed place does not move.
    if (natsMsg_GetMetaData(&meta, last) == NATS_OK) {
      mine = meta->Sequence.Stream;
      jsMsgMetaData_Destroy(meta);
    }
    // Raises the confirmed place but never lowers it. A failed exchange reloads `confirmed`, so if
    // another thread has stored 9 meanwhile, a thread holding 7 leaves the loop.
    while (mine > confirmed && !acknowledged_.compare_exchange_weak(confirmed, mine)) {
    }
  }
  natsMsg_Destroy(last);
}

void DurableReader::resync() { resync_.store(true); }

// The reader holds this mutex for a whole batch, so taking it waits the batch out. It must not be
// called from `deliver`, which runs with the mutex held.
void DurableReader::stopDelivering() {
  std::lock_guard<std::mutex> lock(deliveryMu_);
  delivering_ = false;
}

void DurableReader::stop() {
  {
    // Set under the mutex, so that a pause between its check of the flag and its sleep cannot miss
    // the notification.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // A second call finds nothing to join, which lets the destructor call stop() again. The reader's
  // own callbacks must not call it: a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
}

bool DurableReader::pauseFor(Duration d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !stopped_.wait_for(lock, std::chrono::nanoseconds(d), [&] { return stopping_; });
}

void DurableReader::run() {
  // 2 s of acknowledgement wait and 1 s of margin: 3 s without a fetch.
  constexpr Duration kRedeliveryWait = kDurableAckWait + kRedeliveryMargin;
  bool going = !waitFirst_ || pauseFor(kRedeliveryWait);
  while (going) {
    // The flag is cleared before the question is asked, so a reconnection during the question or
    // the pause is kept for the next pass.
    if (resync_.exchange(false) && missedDeliveries()) {
      going = pauseFor(kRedeliveryWait);
      continue;
    }
    natsMsgList list{nullptr, 0};
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = natsSubscription_Fetch(&list, sub_, kFetchBatch, kFetchWaitMillis, &code);
    // Nothing fetched is a fault too when the consumer does not answer: a
    // deleted one times out like an idle one.
    std::optional<bool> nothingPending;
    if (s == NATS_TIMEOUT) nothingPending = askNothingPending();
    bool works = s == NATS_OK || (s == NATS_TIMEOUT && nothingPending.has_value());
    // Only a change of state is reported: three failed fetches and then a good one make one
    // fault() and one recovered().
    if (!works && !failing_) {
      failing_ = true;
      listener_.fault(s == NATS_TIMEOUT ? "потребитель " + name_ + " не отвечает"
                                        : jetStreamError(s, code));
    } else if (works && failing_) {
      failing_ = false;
      listener_.recovered();
    }
    if (s == NATS_OK) {
      std::lock_guard<std::mutex> lock(deliveryMu_);
      for (int i = 0; i < list.Count; ++i) {
        take(list.Msgs[i]);
        // take() now owns the message. The null entry keeps natsMsgList_Destroy() from freeing it
        // a second time.
        list.Msgs[i] = nullptr;
      }
    } else if (s == NATS_TIMEOUT) {
      // Covers a consumer that had nothing to send from the start; take() covers the one whose
      // last record has just arrived.
      if (!toldCaughtUp_ && nothingPending.value_or(false)) {
        toldCaughtUp_ = true;
        listener_.caughtUp();
      }
    } else {
      // A timeout has already waited inside the fetch; other failures may return at once and would
      // spin without this pause.
      going = pauseFor(kFetchRetry);
    }
    natsMsgList_Destroy(&list);
    std::lock_guard<std::mutex> lock(mu_);
    going = going && !stopping_;
  }
}

// Under deliveryMu_. A record not delivered because the watch is ending is
// left unacknowledged, for the next reader.
void DurableReader::take(natsMsg* msg) {
  StoredMessage stored;
  if (!delivering_ || !storedPlace(msg, stored)) {
    natsMsg_Destroy(msg);
    return;
  }
  // With judged_ at 9, a record 7 sent again is not delivered, but it is still held below so that
  // it gets acknowledged.
  if (stored.sequence > judged_) {
    listener_.deliver(stored);
    judged_ = stored.sequence;
  }
  {
    std::lock_guard<std::mutex> lock(heldMu_);
    // From here another thread may acknowledge and free the message, so the views in `stored` may
    // dangle. Only its plain numbers are read afterwards.
    held_.push_back({stored.sequence, msg});
  }
  if (stored.pending == 0 && !toldCaughtUp_) {
    toldCaughtUp_ = true;
    listener_.caughtUp();
  }
}

bool DurableReader::missedDeliveries() {
  jsConsumerInfo* raw = nullptr;
  // Without an answer a loss is assumed: a needless pause costs 3 s, while a missed record would
  // be acknowledged unjudged.
  if (natsSubscription_GetConsumerInfo(&raw, sub_, nullptr, nullptr) != NATS_OK) return true;
  std::unique_ptr<jsConsumerInfo, ConsumerInfoFree> ci(raw);
  // If the server has sent up to 120 and this reader has judged up to 100, the records between may
  // be lost. The comparison holds because it runs between batches, on the thread that owns
  // judged_.
  return ci->Delivered.Stream > judged_;
}

std::optional<bool> DurableReader::askNothingPending() {
  jsConsumerInfo* raw = nullptr;
  if (natsSubscription_GetConsumerInfo(&raw, sub_, nullptr, nullptr) != NATS_OK) {
    return std::nullopt;
  }
  std::unique_ptr<jsConsumerInfo, ConsumerInfoFree> ci(raw);
  // Counts only records not yet sent; those delivered and awaiting acknowledgement do not matter
  // here.
  return ci->NumPending == 0;
}

}  // namespace emu

// The watcher's durable consumer of its stream (-durable NAME): the place,
// kept by the server, up to which a watcher of that name has judged the
// stream, so that one started again after a crash, an upgrade or a SIGKILL
// resumes after the last record judged, and none is lost or judged twice.
//
// The consumer is a pull consumer that acknowledges all records up to the
// one acknowledged. A record is acknowledged once it has been judged and
// what its judgement made (its events, its line of -view records) has been
// written; a kill between that write and the acknowledgement's arrival at
// the server (one round trip) leaves those records to be judged again by
// the next reader.
//
// Records come in stream order. A delivery lost on the way (a connection
// lost while the server was sending) would be acknowledged with the later
// ones and never judged, so after every new connection, and at the start
// when an earlier reader left records delivered and unacknowledged, the
// reader first lets the server's acknowledgement wait pass: the server then
// sends those records again, before any later one. A record delivered
// again that this reader has judged already is acknowledged, not judged.

#pragma once

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cmd/watch/io/jetstream.h"

namespace emu {

// How long the server waits for an acknowledgement before it sends a
// record again. The watcher acknowledges at every tick, so only a pause or
// a lost connection outlasts it, and a record sent again is told apart by
// its place.
constexpr Duration kDurableAckWait = 2 * kSecond;

// The records delivered and not yet acknowledged at most: what the reader
// holds for its acknowledgements is bounded by it.
constexpr std::int64_t kDurableAckPendingMost = 65536;

// Where the durable consumer stands, as the server says.
struct DurablePlace {
  bool exists = false;
  std::uint64_t acknowledged = 0;   // every record up to this sequence is judged
  std::int64_t unacknowledged = 0;  // delivered to a reader, not acknowledged
};

// The consumer named in `settings.durable` looked up: false with the
// watcher's words in `error` when it exists and cannot serve the watch (it
// keeps another subject, or is no pull consumer).
bool findDurable(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                 DurablePlace& place, std::string& error);

// The consumer made, to deliver from `startSequence` on.
bool makeDurable(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                 std::uint64_t startSequence, std::string& error);

// Reads the durable consumer on a thread of its own and delivers each
// record not judged yet, in stream order, to `deliver`.
class DurableReader {
 public:
  struct Listener {
    std::function<void(const StoredMessage&)> deliver;
    // Once, the first time the consumer has nothing left to deliver.
    std::function<void()> caughtUp;
    // A fetch failed other than by finding nothing, with the client's
    // words; then the first fetch that works again.
    std::function<void(std::string)> fault;
    std::function<void()> recovered;
  };
  // Binds to the consumer on `js`'s connection; `judged` is the last
  // sequence judged so far, `waitFirst` whether to let the server send
  // again what an earlier reader left unacknowledged. Null with the
  // client's words in `error` when the consumer cannot be bound.
  static std::unique_ptr<DurableReader> start(jsCtx* js, const StreamSettings& settings,
                                              const std::string& subject, std::uint64_t judged,
                                              bool waitFirst, Listener listener,
                                              std::string& error);
  ~DurableReader();
  DurableReader(const DurableReader&) = delete;
  DurableReader& operator=(const DurableReader&) = delete;

  // Every record up to `sequence` is judged and written: they are
  // acknowledged, and the server's answer waited for, so that a kill from
  // then on leaves none of them to be judged again (any thread).
  void acknowledgeThrough(std::uint64_t sequence);
  // The last sequence the server confirmed acknowledged.
  std::uint64_t acknowledged() const { return acknowledged_.load(); }
  // A new connection: deliveries may have been lost on the old one.
  void resync();
  // No delivery follows; returns once none is under way.
  void stopDelivering();
  // Ends the thread.
  void stop();

 private:
  DurableReader(natsSubscription* sub, std::string name, std::uint64_t judged, bool waitFirst,
                Listener listener);
  void run();
  void take(natsMsg* msg);

  // Whether the consumer sent records this reader never got.
  bool missedDeliveries();
  // Whether the consumer has nothing left to deliver; none when it does
  // not answer.
  std::optional<bool> askNothingPending();
  // Waits `d`, or less when stopped; false once stopped.
  bool pauseFor(Duration d);

  natsSubscription* sub_;
  std::string name_;
  Listener listener_;
  std::uint64_t judged_;  // on the reader's thread
  bool waitFirst_;
  bool toldCaughtUp_ = false;
  bool failing_ = false;
  std::atomic<std::uint64_t> acknowledged_{0};
  std::atomic<bool> resync_{false};

  std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;   // guarded by mu_
  bool delivering_ = true;  // guarded by deliveryMu_
  std::mutex deliveryMu_;   // held while a batch is delivered

  struct Held {
    std::uint64_t sequence;
    natsMsg* msg;
  };
  std::mutex heldMu_;      // taken after deliveryMu_, never before
  std::deque<Held> held_;  // guarded by heldMu_: delivered, not acknowledged
  std::thread thread_;
};

}  // namespace emu

// How a client of this version (libnats 3.4.1) is ended: the order that
// survives a flood, the deadline a close is given, the end of each
// subscription's deliveries, and what is kept of a client that does not end
// in time. Both programs, the tests and the bench tools end theirs so.
//
// The order: the connection's reader thread looks a message's subscription
// up, lets go of the lookup's lock and only then locks the subscription; it
// holds no reference meanwhile. A subscription unsubscribed and destroyed in
// that gap is freed under the reader, which then locks freed memory: under a
// flood that corrupts the heap, crashes, or hangs the reader for good and
// the connection's destroy with it, joining it. Closing the connection first
// joins the reader, so nothing can reach a subscription when it is freed.

#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>

typedef struct __natsConnection natsConnection;
typedef struct __natsSubscription natsSubscription;

namespace emu {

// What a close may take, the last things sent and the callbacks' end
// included, before the client is taken as stuck: the client's 2 s connect
// timeout, which a close can find under way, and a margin. The handshake
// watchdog gives an attempt up after as long, for the same reason.
inline constexpr std::chrono::milliseconds kCloseDeadline{2500};

// The parts of a close, which fit in its deadline together: the last flush
// of what a program sent, the client's own PING before it closes a
// connection that still has bytes to write (500 ms in this version), and
// the wait for the connection's closed callback.
inline constexpr std::chrono::milliseconds kCloseFlushBudget{1200};
inline constexpr std::chrono::milliseconds kCloseOwnPing{500};
inline constexpr std::chrono::milliseconds kClosedCallbackWait{500};
static_assert(kCloseFlushBudget + kCloseOwnPing + kClosedCallbackWait < kCloseDeadline);

// Waits up to `budget` for the server to have taken what is buffered on
// `connection`; false when it has not, or the connection was lost first.
// The wait is made of short flushes, looking at the connection between
// them: this version's flush waits its whole timeout once the connection
// is lost, even when the loss comes after the flush began.
bool flushWhileConnected(natsConnection* connection, std::chrono::milliseconds budget);

// Closes `connection` (joining its reader), then destroys `subscriptions`
// and the connection. Null subscriptions are skipped.
void closeThenDestroy(natsConnection* connection, std::span<natsSubscription* const> subscriptions);

// The end of one subscription's deliveries. The client runs each
// subscription's message callbacks on a delivery thread of its own, which
// calls the on-complete callback as its very last step, after the last
// message callback returned, whether the subscription was unsubscribed or
// its connection closed; for a replaced subscription that may come late.
// One for each subscription, never shared with the next, so that a late
// end is never taken for the end of the one after it.
class DeliveriesEnd {
 public:
  // Sets the on-complete callback of `subscription` to this; returns the
  // client's status (a natsStatus value).
  int watch(natsSubscription* subscription);
  // Whether the deliveries have ended, waiting until `deadline` at most.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  static void onComplete(void* closure) noexcept;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;  // guarded by mu_
};

// Keeps `what` for the rest of the process: a client that did not end in
// time keeps threads that may still reach it. A deliberate leak, still
// reachable, that nothing destroys, not even exit() (a static's destructor
// would run there while those threads may still use it).
void keepForGood(std::shared_ptr<const void> what);

}  // namespace emu

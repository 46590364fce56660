// The watcher's side of a JetStream stream (-stream): the stream found and
// judged, or made; what it kept of the fleet, read at the start; and the
// consumer that then delivers each record as it is stored, with the time
// the server stored it.
//
// At the start the stream is read twice, in stream order, before anything
// is delivered live: the last record of every subject stored before the
// look-back, so that every node the stream knows is known with its true
// last arrival, then every record of the look-back, so that each node's
// period is learned from its gaps. The look-back ends where the watch
// begins: now, or the start of a window of the stream's past (-from),
// whose records the second read goes on to. The live consumer takes over after the
// last record read. Both are ordered consumers: the client library makes
// them anew after a lost connection or a gap, from the last record
// delivered, so none is lost and none comes twice.

#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/watch/core/stream_plan.h"
#include "cmd/watch/core/window_start.h"
#include "lib/duration.h"

namespace emu {

// How much of the stream's past the start reads to learn each node's
// period: sixteen gaps of a 5 s period, with room.
constexpr Duration kStreamLookBack = 2 * kMinute;

struct StreamSettings {
  std::string name;
  std::string durable;  // -durable: the consumer the watcher resumes from; empty: none
  StreamBounds bounds;  // of a stream the watcher makes
  // -from: a window of the stream's past, judged on the stored times, and
  // -for, its length (0: no end).
  std::optional<WindowStart> from;
  Duration window = 0;
};

// A message as the stream kept it.
struct StoredMessage {
  std::string_view subject;
  std::string_view payload;
  Duration storedAt = 0;       // wall clock, when the server stored it
  std::uint64_t sequence = 0;  // its place in the stream
  std::uint64_t pending = 0;   // how many more the consumer has to deliver
  // Delivered more than once: a reader before this one may have judged it.
  bool redelivered = false;
};

using StoredMessageSink = std::function<void(const StoredMessage&)>;

struct ConsumerInfoFree {
  void operator()(jsConsumerInfo* ci) const { jsConsumerInfo_Destroy(ci); }
};

// The client's words for a failed JetStream call, with the server's.
std::string jetStreamError(natsStatus s, jsErrCode code);

// The stream judged (core/stream_plan.h) and, when missing, made. Returns
// false with the watcher's words in `error` when it cannot serve; `made`
// tells what was made, and `firstStored` when the stream's first record
// was stored (0 for an empty stream).
bool prepareStream(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                   std::string& made, Duration& firstStored, std::string& error);

// Which of the stream's records a read at the start takes, by the wall
// time they were stored at: those before `from` are the past the watch
// starts from, those from it on the window's, up to `until` (0: to the
// last record stored).
struct StreamReading {
  Duration from = 0;
  Duration until = 0;
  std::optional<std::uint64_t> through;  // none after this sequence is read
};

// Reads what the stream kept of `subject`, in stream order: the past into
// `past`, then the window's records into `window`; `lastSequence` is then
// the stream's last sequence read or seen.
bool readStream(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                const StreamReading& reading, const StoredMessageSink& past,
                const StoredMessageSink& window, std::uint64_t& lastSequence, std::string& error);

// When the stream stored the record at `sequence`, or 0 when it keeps it no
// longer.
Duration storedTimeOf(jsCtx* js, const StreamSettings& settings, std::uint64_t sequence);

// The stored time, place and backlog of a message a consumer delivered;
// false for one that no stream delivered.
bool storedPlace(natsMsg* msg, StoredMessage& stored);

// Delivers every record stored after `afterSequence` to `onMessage` as
// natsConnection_Subscribe would, on a subscription of its own.
natsStatus subscribeAfter(natsSubscription** sub, jsCtx* js, const StreamSettings& settings,
                          const std::string& subject, std::uint64_t afterSequence,
                          natsMsgHandler onMessage, void* closure, std::string& error);

}  // namespace emu

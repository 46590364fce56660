// Which of the records written to the client the server is known to have
// read. A write that the client accepted only sits in its buffer or in the
// kernel's: a server that stopped reading (frozen, say) takes nothing in,
// and nothing blocks while the socket's buffer has room. A flush is the
// proof: its PONG comes only once the server has read every byte written
// before its PING, so each flush that succeeds confirms every record written
// before it was asked for.
//
// But this version of the client (libnats 3.4.1) also reports success for a
// flush whose PING it could not write: on a socket already shut down after
// a write that timed out, or reset by a server that died, it returns at once
// with no PONG, and the connection is seen lost only a little later, when
// its reader gets there. So a flush made while the connection runs counts
// only once the next round finds the connection not lost since; the close's
// last flush, which has no next round, counts at once.
//
// Confirmations are asked for on the client's thread, between its writes,
// at most once a period, so that a flood pays one round trip a period and
// the run loop none.

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "lib/duration.h"

namespace emu {

class ServerConfirmations {
 public:
  // Asks for a confirmation at most once every `every`.
  explicit ServerConfirmations(Duration every) : every_(every) {}

  // For the client's thread: one more record was written to the client.
  void written() { written_.fetch_add(1, std::memory_order_relaxed); }

  // For any thread: the connection was lost; a flush made before is no
  // proof of anything.
  void linkLost() { losses_.fetch_add(1, std::memory_order_relaxed); }

  // For the client's thread: how long until a round is due at `now`; 0 when
  // it is due, kNotDue while every record written is confirmed.
  Duration dueIn(Duration now) const;
  static constexpr Duration kNotDue = INT64_MAX;

  // For the client's thread, a round at `now`: the flush of the round
  // before counts if the connection was not lost since; then, while records
  // are unconfirmed, `flush` is asked whether the server has read all that
  // was written, which the next round counts.
  void round(const std::function<bool()>& flush, Duration now);

  // For the client's thread, at the close: when `flush` succeeds, every
  // record written so far is confirmed at once. Returns what `flush` said.
  bool confirmAtClose(const std::function<bool()>& flush);

  // For any thread: the records written and not confirmed. Read from
  // another thread while the client's thread writes, it may be a few
  // records behind.
  std::size_t unconfirmed() const;

 private:
  const Duration every_;
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> confirmed_{0};
  std::atomic<std::uint64_t> losses_{0};
  // The client thread's own.
  bool asked_ = false;
  Duration askedAt_ = 0;
  bool pending_ = false;             // the last round's flush succeeded
  std::size_t pendingWritten_ = 0;   // what it confirms
  std::uint64_t pendingLosses_ = 0;  // the losses before it
};

}  // namespace emu

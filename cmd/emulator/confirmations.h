// Which of the records written to the client the server is known to have
// read. A write that the client accepted only sits in its buffer or in the
// kernel's: a server that stopped reading (frozen, say) takes nothing in,
// and nothing blocks while the socket's buffer has room. A flush is the
// proof: its PONG comes only once the server has read every byte written
// before its PING, so each flush that succeeds confirms every record written
// before it was asked for.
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

  // For the client's thread: how long until a confirmation is due at `now`;
  // 0 when it is due, kNotDue while every record written is confirmed.
  Duration dueIn(Duration now) const;
  static constexpr Duration kNotDue = INT64_MAX;

  // For the client's thread: asks `flush` at `now` whether the server has
  // read all that was written; when it has, every record written so far is
  // confirmed. Returns what `flush` said.
  bool confirm(const std::function<bool()>& flush, Duration now);

  // For any thread: the records written and not confirmed. Read from
  // another thread while the client's thread writes, it may be a few
  // records behind.
  std::size_t unconfirmed() const;

 private:
  const Duration every_;
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> confirmed_{0};
  bool asked_ = false;    // the client thread's own
  Duration askedAt_ = 0;  // the client thread's own
};

}  // namespace emu

// The periodic timer of a run: when ticks fall due, and a kernel timer that
// wakes a sleeping thread at the next one.

#pragma once

#include <cstdint>

#include "lib/duration.h"

namespace emu {

// The monotonic clock the ticks are measured on, in nanoseconds.
Duration monotonicNow();

// When ticks fall due: at every whole multiple of the period after `start`.
// At most one tick waits; ticks that fall due while one waits are dropped,
// so after a long pass one tick follows at once, not one per missed period.
class TickSchedule {
 public:
  TickSchedule(Duration start, Duration period) : start_(start), period_(period) {}

  bool tickWaiting(Duration now) const { return dueCount(now) > taken_; }
  // Takes the waiting tick together with any it stands for.
  void take(Duration now) { taken_ = dueCount(now); }
  // Both at once, from one look at the clock: whether a tick waited at
  // `now`, taken if so.
  bool takeIfWaiting(Duration now);
  // The monotonic instant at which the next tick falls due.
  Duration nextDue() const;

 private:
  std::int64_t dueCount(Duration now) const { return now < start_ ? 0 : (now - start_) / period_; }

  Duration start_;
  Duration period_;
  std::int64_t taken_ = 0;  // ticks fallen due up to the last one taken
};

// Whether a tick waits is read off the monotonic clock; the kernel timer is
// armed only to sleep until the next one, so a run whose passes outlast the
// period makes no timer calls at all. Arming it again forgets an expiry
// nobody read, so the fd needs no emptying between sleeps.
class Ticker {
 public:
  explicit Ticker(Duration period);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  bool tickWaiting() const;
  // Takes a waiting tick, reading the clock once: a run loop asks before
  // every pass.
  bool takeTickIfWaiting();
  // Arms the kernel timer for the next tick; its fd turns readable then,
  // and not before, whatever an earlier arming left unread.
  void armForNextTick();
  void stop();
  int fd() const { return fd_; }

 private:
  TickSchedule schedule_;
  int fd_;
};

}  // namespace emu

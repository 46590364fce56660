/*
 * Counts due ticks from the monotonic clock and uses a timerfd only for sleeping. The timer is
 * created unarmed, so armForNextTick() must come before each wait on the fd.
 */
#include "lib/ticker.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "lib/logger.h"

namespace emu {

namespace {

timespec toTimespec(Duration d) {
  return {static_cast<time_t>(d / kSecond), static_cast<long>(d % kSecond)};
}

}  // namespace

Duration monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Duration>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

bool TickSchedule::takeIfWaiting(Duration now) {
  const std::int64_t due = dueCount(now);
  if (due <= taken_) return false;
  taken_ = due;
  return true;
}

Duration TickSchedule::nextDue() const {
  constexpr Duration kFarFuture = std::numeric_limits<Duration>::max();
  std::int64_t next = taken_ + 1;
  // Divides rather than multiplies, as the product could overflow: with start_ at 5 s and period_
  // at the maximum, period_ exceeds the quotient and the far future is returned.
  if (period_ > (kFarFuture - start_) / next) return kFarFuture;
  return start_ + next * period_;
}

Ticker::Ticker(Duration period)
    : schedule_(monotonicNow(), period),
      fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (fd_ < 0) abortOnFault("timerfd_create");
}

Ticker::~Ticker() { stop(); }

bool Ticker::tickWaiting() const { return schedule_.tickWaiting(monotonicNow()); }

bool Ticker::takeTickIfWaiting() { return schedule_.takeIfWaiting(monotonicNow()); }

void Ticker::armForNextTick() {
  itimerspec expiry{};
  expiry.it_value = toTimespec(schedule_.nextDue());
  // The expiry is absolute, so a due time already past fires at once instead of being missed.
  if (timerfd_settime(fd_, TFD_TIMER_ABSTIME, &expiry, nullptr) != 0) {
    abortOnFault("timerfd_settime");
  }
}

void Ticker::stop() {
  // Makes a second stop harmless, such as the destructor's after an explicit one.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace emu

/*
 * Sorts each time stamp into on time, late or wrong clock using state kept from earlier calls, so
 * each node needs its own judge, fed in arrival order.
 */
#include "cmd/watch/core/lateness.h"

namespace emu {

namespace {

// Whole seconds of the wall clock, rounded down also before the epoch.
std::int64_t wholeSeconds(Duration wall) {
  std::int64_t s = wall / kSecond;
  return wall % kSecond < 0 ? s - 1 : s;
}

}  // namespace

ArrivalJudge::Verdict ArrivalJudge::judge(std::int64_t ts, Duration now,
                                          std::int64_t toleranceSeconds) {
  std::int64_t nowSeconds = wholeSeconds(now);
  bool continues = heard_ && ts >= lastTs_;
  bool wasOnTime = lastOnTime_;
  heard_ = true;
  lastTs_ = ts;
  lastOnTime_ = false;
  if (ts > nowSeconds + toleranceSeconds) {
    catchingUp_ = false;
    return Verdict::kWrongClock;
  }
  if (ts >= nowSeconds - toleranceSeconds) {
    catchingUp_ = false;
    lastOnTime_ = true;
    return Verdict::kOnTime;
  }
  if (continues && !catchingUp_ && wasOnTime) {
    catchingUp_ = true;
    burstSince_ = now;
    burstFirstTs_ = ts;
    return Verdict::kLate;
  }
  if (continues && catchingUp_) {
    // The extra second allows for stamps cut to whole seconds: a stamp 5 s past the burst's first,
    // arriving 3 s after it, covers 6 s, just enough for 2 × 3.
    Duration covered = (ts - burstFirstTs_) * kSecond + kSecond;
    if (covered >= 2 * (now - burstSince_)) return Verdict::kLate;
  }
  catchingUp_ = false;
  return Verdict::kWrongClock;
}

}  // namespace emu

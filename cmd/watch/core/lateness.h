// Late is not wrong: a publisher that lost its server holds its records and
// sends them once it is back, so they arrive in a burst, each older than
// the wire format's ±10 s (kClockToleranceSeconds), and their lag to the
// watcher's clock shrinks back to normal as the burst goes on. Those are
// late deliveries. A node whose lag stays beyond the tolerance, or whose
// time stamps run ahead of the watcher's clock beyond it, has a wrong
// clock.
//
// The rule, per node:
// - a record within the tolerance either way is on time;
// - one ahead beyond it is a wrong clock;
// - one behind beyond it is late when it continues the node's sequence (its
//   time stamp is not older than the node's last one) and either the
//   record before it was on time (the burst begins) or, since the burst
//   began, the time stamps have covered at least twice the time the
//   watcher's clock did, less a second for their whole seconds: records
//   made over an outage and sent at once outrun the clock, a lag that
//   stays does not. Anything else behind is a wrong clock.
// A node first heard behind the tolerance has no sequence to continue: its
// clock is taken as wrong.

#pragma once

#include <cstdint>

#include "lib/duration.h"

namespace emu {

class ArrivalJudge {
 public:
  enum class Verdict { kOnTime, kLate, kWrongClock };

  // `ts` is the record's time stamp in seconds since the Unix epoch, `now`
  // the watcher's wall clock, `toleranceSeconds` how far either way is on
  // time.
  Verdict judge(std::int64_t ts, Duration now, std::int64_t toleranceSeconds);

 private:
  bool heard_ = false;
  bool lastOnTime_ = false;
  std::int64_t lastTs_ = 0;
  bool catchingUp_ = false;  // within a burst of late records
  Duration burstSince_ = 0;  // the watcher's clock at its first record
  std::int64_t burstFirstTs_ = 0;
};

}  // namespace emu

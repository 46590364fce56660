/*
 * Takes the jump between consecutive looks for a pause when it exceeds the tolerance, and keeps
 * the count, the sum and the last one for later queries.
 */
#include "cmd/watch/core/pause.h"

#include <algorithm>

namespace emu {

Duration pauseTolerance(Duration tick, Duration shortestLimit) {
  return std::max(kPauseFloorTicks * tick, shortestLimit / kPauseLimitShare);
}

std::optional<Pause> PauseWatch::look(Duration now,
                                      const std::function<Duration()>& shortestLimit) {
  std::optional<Duration> before = lastLook_;
  // Stored before any return, so that a tolerated jump is not added to the next one.
  lastLook_ = now;
  if (!before || tick_ == 0) return std::nullopt;
  Duration jump = now - *before;
  if (jump <= kPauseFloorTicks * tick_) return std::nullopt;
  if (jump <= pauseTolerance(tick_, shortestLimit())) return std::nullopt;
  ++count_;
  total_ += jump;
  last_ = Pause{jump, now};
  return last_;
}

void PauseWatch::restart(Duration now) {
  // Before the first look there is nothing to move.
  if (lastLook_) lastLook_ = now;
}

std::optional<Pause> PauseWatch::recent(Duration now) const {
  if (!last_ || now - last_->endedAt >= kPauseTold) return std::nullopt;
  return last_;
}

}  // namespace emu

// The watcher's two clocks read together, as its run loop reads them, for
// the bench tools that feed its units directly.

#pragma once

#include <time.h>

#include "bench/clock.h"
#include "cmd/watch/core/event.h"

namespace bench {

inline emu::Instant watcherNow() {
  timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  return {monotonicNanos(), static_cast<emu::Duration>(wall.tv_sec) * emu::kSecond + wall.tv_nsec};
}

}  // namespace bench

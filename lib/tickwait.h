// The wait of every run loop: the run's ticker and the stop queue, waited on
// together. The thread sleeps in poll() between ticks, or watches the clock
// when the period is too short to sleep for.

#pragma once

#include <functional>

#include "lib/ticker.h"

namespace emu {

enum class Wakeup { kTick, kStop };

// Sleeps until a tick or a stop is waiting and takes it. When both are, each
// is taken with equal chance. `beforeSleep`, when given, runs each time the
// thread is about to sleep, not when a tick or a stop waits already. Needs
// registerStopSignals() first.
Wakeup waitForTickOrStop(Ticker& ticker, const std::function<void()>& beforeSleep = {});

// The same without sleeping: the thread watches the clock and the stop queue
// until one is waiting, for a loop whose period is shorter than a wake-up
// from a sleep takes.
Wakeup watchForTickOrStop(Ticker& ticker);

// The choice made after a look: when both are ready `coin`, a fair random
// bit, picks the tick (true) or the stop; otherwise whichever is ready.
Wakeup chooseWakeup(bool tickReady, bool stopReady, bool coin);

}  // namespace emu

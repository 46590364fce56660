// The wait of every run loop: the run's ticker and the stop queue, waited on
// together. The thread sleeps in poll() between ticks.

#pragma once

#include <functional>

#include "lib/ticker.h"

namespace emu {

enum class Wakeup { kTick, kStop };

// Sleeps until a tick or a stop is waiting and takes it. When both are, each
// is taken with equal chance. `beforeSleep`, when given, runs each time the
// thread finds neither waiting and is about to sleep; the thread looks again
// after it and sleeps only if neither waits then. Needs
// registerStopSignals() first.
Wakeup waitForTickOrStop(Ticker& ticker, const std::function<void()>& beforeSleep = {});

// The choice made after a look: when both are ready `coin`, a fair random
// bit, picks the tick (true) or the stop; otherwise whichever is ready.
Wakeup chooseWakeup(bool tickReady, bool stopReady, bool coin);

}  // namespace emu

#include "lib/tickwait.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "lib/logger.h"
#include "lib/random.h"
#include "lib/stopsignals.h"

namespace emu {

namespace {

// The tie-break between a tick and a stop has a generator of its own (see
// random.h).
bool fairCoin() {
  static std::minstd_rand engine(static_cast<unsigned>(unpredictableSeed()));
  return (engine() & 1) != 0;
}

}  // namespace

Wakeup chooseWakeup(bool tickReady, bool stopReady, bool coin) {
  if (tickReady && stopReady) return coin ? Wakeup::kTick : Wakeup::kStop;
  return stopReady ? Wakeup::kStop : Wakeup::kTick;
}

namespace {

// The tick or the stop that waits, taken; false when neither does. While
// no stop waits, which is every pass of a run but its last, the clock is
// read once.
bool takeWaiting(Ticker& ticker, Wakeup& taken) {
  if (!stopWaiting()) {
    taken = Wakeup::kTick;
    return ticker.takeTickIfWaiting();
  }
  const bool tickReady = ticker.tickWaiting();
  taken = chooseWakeup(tickReady, true, tickReady && fairCoin());
  if (taken == Wakeup::kTick) {
    ticker.takeTickIfWaiting();
  } else {
    takeStop();
  }
  return true;
}

}  // namespace

// beforeSleep may take long enough (a log write to a slow file) for the
// tick to fall due meanwhile; one more look after it spares arming a timer
// that has expired already and a poll that would return at once.
Wakeup waitForTickOrStop(Ticker& ticker, const std::function<void()>& beforeSleep) {
  Wakeup taken;
  for (;;) {
    if (takeWaiting(ticker, taken)) return taken;
    if (beforeSleep) {
      beforeSleep();
      if (takeWaiting(ticker, taken)) return taken;
    }
    ticker.armForNextTick();
    pollfd fds[2] = {{ticker.fd(), POLLIN, 0}, {stopWakeFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) abortOnFault("poll");
    // A byte left by a stop already taken would wake every later poll.
    if (fds[1].revents & POLLIN) drainStopWakeFd();
  }
}

}  // namespace emu

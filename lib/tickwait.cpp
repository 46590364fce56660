#include "lib/tickwait.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <random>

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

Wakeup waitForTickOrStop(Ticker& ticker, const std::function<void()>& beforeSleep) {
  for (;;) {
    bool tickReady = ticker.tickWaiting();
    bool stopReady = stopWaiting();
    if (tickReady || stopReady) {
      Wakeup choice = chooseWakeup(tickReady, stopReady, tickReady && stopReady && fairCoin());
      if (choice == Wakeup::kTick) {
        ticker.takeTick();
      } else {
        takeStop();
      }
      return choice;
    }
    if (beforeSleep) beforeSleep();
    ticker.armForNextTick();
    pollfd fds[2] = {{ticker.fd(), POLLIN, 0}, {stopWakeFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) std::abort();
    ticker.drainFd();
    drainStopWakeFd();
  }
}

}  // namespace emu

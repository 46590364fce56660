// The wait of every run loop: a periodic timer whose queue holds one tick,
// and the stop queue fed by SIGINT and SIGTERM, waited on together. The
// thread sleeps in poll() between ticks.

#pragma once

#include "lib/duration.h"

namespace emu {

// Ticks fall due at every whole multiple of the period after construction.
// Ticks that fall due while one is waiting are dropped, never made up.
class Ticker {
 public:
  explicit Ticker(Duration period);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  void stop();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// From the first call on, SIGINT and SIGTERM no longer end the process: each
// puts a stop into a queue of one, or is dropped when a stop is waiting. The
// handler only writes a byte to a pipe, so it is safe whichever thread the
// kernel picks to run it (the client library's threads included), and the
// registration stays until the process ends.
void registerStopSignals();

enum class Wakeup { kTick, kStop };

// Sleeps until a tick or a stop is waiting and takes it. When both are, each
// is taken with equal chance.
Wakeup waitForTickOrStop(Ticker& ticker);

// The choice when both are ready: `coin` is a fair random bit.
Wakeup chooseWakeup(bool tickReady, bool stopReady, bool coin);

}  // namespace emu

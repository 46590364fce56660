#include "lib/stopsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "lib/logger.h"
#include "lib/ticker.h"

namespace emu {

namespace {

int wakePipe[2] = {-1, -1};
// The stop queue itself; the pipe only wakes a sleeping wait.
std::atomic<bool> stopQueued{false};
std::atomic<Duration> firstStop{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<Duration>::is_always_lock_free,
              "the signal handler touches these atomics");

void onStopSignal(int) {
  int savedErrno = errno;
  Duration unset = 0;
  firstStop.compare_exchange_strong(unset, monotonicNow());
  if (!stopQueued.exchange(true)) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakePipe[1], &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

void registerStopSignals() {
  static const bool registered = [] {
    if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) abortOnFault("pipe2");
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) {
      abortOnFault("sigaction");
    }
    return true;
  }();
  (void)registered;
}

bool stopWaiting() { return stopQueued.load(); }

// Unqueued before the fd is emptied: a stop in between is queued again
// and seen by stopWaiting(), even when its byte is emptied here.
void takeStop() {
  stopQueued.store(false);
  drainStopWakeFd();
}

int stopWakeFd() { return wakePipe[0]; }

void drainStopWakeFd() {
  char buf[64];
  for (;;) {
    ssize_t n = ::read(wakePipe[0], buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

Duration firstStopAt() { return firstStop.load(); }

void forgetStops() {
  stopQueued.store(false);
  firstStop.store(0);
  drainStopWakeFd();
}

}  // namespace emu

#include "lib/tickwait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <random>

#include "lib/random.h"

namespace emu {

namespace {

int stopPipe[2] = {-1, -1};
// The stop queue itself; the pipe only wakes a sleeping wait.
std::atomic<bool> stopWaiting{false};

void onStopSignal(int) {
  int savedErrno = errno;
  if (!stopWaiting.exchange(true)) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stopPipe[1], &byte, 1);
  }
  errno = savedErrno;
}

// Empties a non-blocking fd whose content only served to wake the wait.
void drain(int fd) {
  char buf[64];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

// The tie-break between a tick and a stop has its own generator, so it takes
// nothing from the source that drives the node values and the faults.
bool fairCoin() {
  static std::minstd_rand engine(static_cast<unsigned>(unpredictableSeed()));
  return (engine() & 1) != 0;
}

timespec toTimespec(Duration d) {
  return {static_cast<time_t>(d / kSecond), static_cast<long>(d % kSecond)};
}

}  // namespace

Duration monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Duration>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

Duration TickSchedule::nextDue() const {
  constexpr Duration kFarFuture = std::numeric_limits<Duration>::max();
  std::int64_t next = taken_ + 1;
  if (period_ > (kFarFuture - start_) / next) return kFarFuture;
  return start_ + next * period_;
}

Ticker::Ticker(Duration period)
    : schedule_(monotonicNow(), period),
      fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (fd_ < 0) std::abort();
}

Ticker::~Ticker() { stop(); }

bool Ticker::tickWaiting() const { return schedule_.tickWaiting(monotonicNow()); }

void Ticker::takeTick() { schedule_.take(monotonicNow()); }

void Ticker::armForNextTick() {
  itimerspec expiry{};
  expiry.it_value = toTimespec(schedule_.nextDue());
  if (timerfd_settime(fd_, TFD_TIMER_ABSTIME, &expiry, nullptr) != 0) std::abort();
}

void Ticker::stop() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void registerStopSignals() {
  static const bool registered = [] {
    if (pipe2(stopPipe, O_NONBLOCK | O_CLOEXEC) != 0) std::abort();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
  }();
  (void)registered;
}

Wakeup chooseWakeup(bool tickReady, bool stopReady, bool coin) {
  if (tickReady && stopReady) return coin ? Wakeup::kTick : Wakeup::kStop;
  return stopReady ? Wakeup::kStop : Wakeup::kTick;
}

Wakeup waitForTickOrStop(Ticker& ticker) {
  for (;;) {
    bool tickReady = ticker.tickWaiting();
    bool stopReady = stopWaiting.load();
    if (tickReady || stopReady) {
      Wakeup choice = chooseWakeup(tickReady, stopReady, tickReady && stopReady && fairCoin());
      if (choice == Wakeup::kTick) {
        ticker.takeTick();
      } else {
        stopWaiting.store(false);
      }
      return choice;
    }
    ticker.armForNextTick();
    pollfd fds[2] = {{ticker.fd(), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) std::abort();
    drain(ticker.fd());
    drain(stopPipe[0]);
  }
}

}  // namespace emu

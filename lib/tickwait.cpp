#include "lib/tickwait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace emu {

namespace {

int stopPipe[2] = {-1, -1};
std::atomic<bool> stopWaiting{false};

void onStopSignal(int) {
  int savedErrno = errno;
  if (!stopWaiting.exchange(true)) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stopPipe[1], &byte, 1);
  }
  errno = savedErrno;
}

void takeStop() {
  char byte;
  while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  stopWaiting.store(false);
}

void takeTick(int fd) {
  std::uint64_t expirations;
  while (::read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
}

// The tie-break between a tick and a stop has its own generator, so it takes
// nothing from the source that drives the node values and the faults.
bool fairCoin() {
  static std::minstd_rand engine = [] {
    unsigned seed = 0;
    getrandom(&seed, sizeof seed, 0);
    return std::minstd_rand(seed);
  }();
  return (engine() & 1) != 0;
}

}  // namespace

Ticker::Ticker(Duration period) : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
  if (fd_ < 0) std::abort();
  itimerspec spec{};
  spec.it_interval.tv_sec = static_cast<time_t>(period / kSecond);
  spec.it_interval.tv_nsec = static_cast<long>(period % kSecond);
  spec.it_value = spec.it_interval;
  if (timerfd_settime(fd_, 0, &spec, nullptr) != 0) std::abort();
}

Ticker::~Ticker() { stop(); }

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
    pollfd fds[2] = {{ticker.fd(), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    bool tickReady = (fds[0].revents & POLLIN) != 0;
    bool stopReady = (fds[1].revents & POLLIN) != 0;
    if (!tickReady && !stopReady) continue;
    bool coin = tickReady && stopReady && fairCoin();
    Wakeup choice = chooseWakeup(tickReady, stopReady, coin);
    if (choice == Wakeup::kTick) {
      takeTick(ticker.fd());
    } else {
      takeStop();
    }
    return choice;
  }
}

}  // namespace emu

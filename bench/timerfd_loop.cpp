// The platform's floor for a periodic wake-up: a CLOCK_MONOTONIC timerfd
// armed like the emulator's ticker, read in a loop that does nothing else.
// Prints "0 <arm time>" and then, for each wake-up, the number of periods
// elapsed since arming and the stamp of the wake-up, for bench_lateness.
// With "echo" it also writes a line "wake" to stderr at arming and at each
// wake-up, so that the same pipe stamper that watches the emulator's log can
// watch the bare loop: the two are then seen through the same path.
//
// usage: bench_timerfd_loop PERIOD_NS SECONDS [echo]

#include <sys/timerfd.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/clock.h"

namespace {

struct Wakeup {
  std::uint64_t periods;
  std::int64_t stamp;
};

int armTimer(std::int64_t period) {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec expiry{};
  expiry.it_interval.tv_sec = static_cast<time_t>(period / 1'000'000'000);
  expiry.it_interval.tv_nsec = static_cast<long>(period % 1'000'000'000);
  expiry.it_value = expiry.it_interval;
  if (fd < 0 || timerfd_settime(fd, 0, &expiry, nullptr) != 0) {
    std::perror("timerfd");
    std::exit(1);
  }
  return fd;
}

void echoWakeup() { [[maybe_unused]] ssize_t written = write(STDERR_FILENO, "wake\n", 5); }

}  // namespace

int main(int argc, char** argv) {
  bool echo = argc == 4 && std::strcmp(argv[3], "echo") == 0;
  if (argc != 3 && !echo) {
    std::fprintf(stderr, "usage: %s PERIOD_NS SECONDS [echo]\n", argv[0]);
    return 2;
  }
  std::int64_t period = std::atoll(argv[1]);
  double seconds = std::atof(argv[2]);
  std::uint64_t wanted = static_cast<std::uint64_t>(seconds * 1e9 / static_cast<double>(period));

  // Stamped before arming: the schedule cannot start earlier than this.
  std::vector<Wakeup> wakeups{{0, bench::monotonicNanos()}};
  wakeups.reserve(wanted + 1);
  int fd = armTimer(period);
  if (echo) echoWakeup();
  std::uint64_t periods = 0;
  while (periods < wanted) {
    std::uint64_t expirations = 0;
    if (read(fd, &expirations, sizeof expirations) != sizeof expirations) continue;
    std::int64_t now = bench::monotonicNanos();
    if (echo) echoWakeup();
    periods += expirations;
    wakeups.push_back({periods, now});
  }
  for (const Wakeup& w : wakeups) std::printf("%" PRIu64 " %" PRId64 "\n", w.periods, w.stamp);
  close(fd);
  return 0;
}

// The consumer side of the bench: subscribes to korvo.metrics.> on a
// loopback server and either takes every record, counts them over a window,
// stamps the arrivals on one subject, or stamps the first arrival. Prints
// "ready" once the subscription is in place at the server, so a publisher
// started after that line loses nothing.
//
// usage: bench_subscriber URL drain
//          until SIGTERM, takes every record and keeps nothing: the load a
//          consumer puts on the server, for rates counted at the server
//        bench_subscriber URL rate WARMUP_S WINDOW_S
//          counts every record arriving in the WINDOW_S seconds that begin
//          WARMUP_S after the first arrival; prints "<records/s> <count>"
//          when the window's time is up and ends: the raw subscriber the
//          watcher is measured beside
//        bench_subscriber URL stamps SUBJECT
//          until SIGTERM, stamps each arrival on SUBJECT; prints "k stamp_ns"
//        bench_subscriber URL first
//          prints the stamp of the first arrival and ends
//
// Status 1 when nothing arrived within 30 s; 3 when the tool did not end in
// time (see deadline.h): it gives itself the window and 30 s, or 5 s after
// SIGTERM, and prints what it has before it leaves.

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/deadline.h"
#include "bench/nats_check.h"
#include "lib/natsteardown.h"

namespace {

constexpr char kTool[] = "bench_subscriber";
constexpr auto kGiveUpAfter = std::chrono::seconds(30);
// What the result and the teardown may take once the figures are in.
constexpr auto kTeardownMargin = std::chrono::seconds(5);

struct Watch {
  enum class Mode { kDrain, kRate, kStamps, kFirst } mode;
  std::string subject;
  std::int64_t warmup = 0;
  std::int64_t window = 0;

  std::mutex mu;
  std::condition_variable arrived;
  bool closed = false;   // the figures are final: later arrivals are not counted
  bool printed = false;  // by the main thread or by the deadline, whichever comes first
  std::int64_t firstArrival = 0;
  std::uint64_t counted = 0;
  std::vector<std::int64_t> stamps;
};

void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  std::int64_t now = bench::monotonicNanos();
  auto& w = *static_cast<Watch*>(closure);
  bool onSubject = w.subject == natsMsg_GetSubject(msg);
  natsMsg_Destroy(msg);
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.closed) return;
  if (w.firstArrival == 0) {
    w.firstArrival = now;
    w.arrived.notify_all();
  }
  switch (w.mode) {
    case Watch::Mode::kDrain: break;
    case Watch::Mode::kRate:
      if (std::int64_t windowStart = w.firstArrival + w.warmup;
          now >= windowStart && now < windowStart + w.window) {
        ++w.counted;
      }
      break;
    case Watch::Mode::kStamps:
      if (onSubject) w.stamps.push_back(now);
      break;
    case Watch::Mode::kFirst: break;
  }
}

bool readMode(int argc, char** argv, Watch& w) {
  if (argc == 3 && std::strcmp(argv[2], "drain") == 0) {
    w.mode = Watch::Mode::kDrain;
    return true;
  }
  if (argc == 5 && std::strcmp(argv[2], "rate") == 0) {
    w.mode = Watch::Mode::kRate;
    w.warmup = static_cast<std::int64_t>(std::atof(argv[3]) * 1e9);
    w.window = static_cast<std::int64_t>(std::atof(argv[4]) * 1e9);
    return w.window > 0;
  }
  if (argc == 4 && std::strcmp(argv[2], "stamps") == 0) {
    w.mode = Watch::Mode::kStamps;
    w.subject = argv[3];
    w.stamps.reserve(1 << 20);
    return true;
  }
  if (argc == 3 && std::strcmp(argv[2], "first") == 0) {
    w.mode = Watch::Mode::kFirst;
    return true;
  }
  return false;
}

// SIGTERM and SIGINT are blocked before the client starts its threads, which
// inherit the mask, so only sigwait below ever takes them.
sigset_t blockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

bool waitForFirstArrival(Watch& w) {
  std::unique_lock<std::mutex> lock(w.mu);
  return w.arrived.wait_for(lock, kGiveUpAfter, [&] { return w.firstArrival != 0; });
}

void sleepUntil(std::int64_t monotonicNanos) {
  timespec at{static_cast<time_t>(monotonicNanos / 1'000'000'000),
              static_cast<long>(monotonicNanos % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// The window ends when its time is up, whether or not anything arrives
// after it: a flood that stopped early must not keep the count open.
bool countWindow(Watch& w) {
  if (!waitForFirstArrival(w)) return false;
  std::int64_t end;
  {
    std::lock_guard<std::mutex> lock(w.mu);
    end = w.firstArrival + w.warmup + w.window;
  }
  sleepUntil(end);
  return true;
}

void closeFigures(Watch& w) {
  std::lock_guard<std::mutex> lock(w.mu);
  w.closed = true;
}

void printResultOnce(Watch& w) {
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.printed) return;
  w.printed = true;
  switch (w.mode) {
    case Watch::Mode::kDrain: break;
    case Watch::Mode::kRate:
      std::printf("%.0f %" PRIu64 "\n",
                  static_cast<double>(w.counted) * 1e9 / static_cast<double>(w.window), w.counted);
      break;
    case Watch::Mode::kStamps:
      for (std::size_t k = 0; k < w.stamps.size(); ++k) {
        std::printf("%zu %" PRId64 "\n", k, w.stamps[k]);
      }
      break;
    case Watch::Mode::kFirst: std::printf("%" PRId64 "\n", w.firstArrival); break;
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Never freed: the deadline's thread may still reach it while the process
  // ends.
  Watch& w = *new Watch;
  if (!readMode(argc, argv, w)) {
    std::fprintf(
        stderr,
        "usage: %s URL drain | URL rate WARMUP_S WINDOW_S | URL stamps SUBJECT | URL first\n",
        argv[0]);
    return 2;
  }
  sigset_t stop = blockStopSignals();
  auto report = [&w] { printResultOnce(w); };
  if (w.mode == Watch::Mode::kRate || w.mode == Watch::Mode::kFirst) {
    bench::endWithin(kGiveUpAfter + std::chrono::nanoseconds(w.warmup + w.window) + kTeardownMargin,
                     kTool, report);
  }

  natsConnection* nc = nullptr;
  natsSubscription* sub = nullptr;
  bench::check(natsConnection_ConnectTo(&nc, argv[1]), "connect");
  bench::check(natsConnection_Subscribe(&sub, nc, "korvo.metrics.>", onMessage, &w), "subscribe");
  bench::check(natsSubscription_SetPendingLimits(sub, -1, -1), "pending limits");
  bench::check(natsConnection_FlushTimeout(nc, 5000), "flush");
  std::printf("ready\n");
  std::fflush(stdout);

  bool complete = true;
  switch (w.mode) {
    case Watch::Mode::kDrain:
    case Watch::Mode::kStamps: {
      int signal = 0;
      sigwait(&stop, &signal);
      bench::endWithin(kTeardownMargin, kTool, report);
      break;
    }
    case Watch::Mode::kRate: complete = countWindow(w); break;
    case Watch::Mode::kFirst: complete = waitForFirstArrival(w); break;
  }
  closeFigures(w);
  printResultOnce(w);
  natsSubscription* subs[] = {sub};
  emu::closeThenDestroy(nc, subs);
  return complete ? 0 : 1;
}

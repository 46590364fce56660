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
//          and ends: the raw subscriber the watcher is measured beside
//        bench_subscriber URL stamps SUBJECT
//          until SIGTERM, stamps each arrival on SUBJECT; prints "k stamp_ns"
//        bench_subscriber URL first
//          prints the stamp of the first arrival and ends

#include <signal.h>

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
#include "bench/nats_check.h"

namespace {

constexpr auto kGiveUpAfter = std::chrono::seconds(30);

struct Watch {
  enum class Mode { kDrain, kRate, kStamps, kFirst } mode;
  std::string subject;
  std::int64_t warmup = 0;
  std::int64_t window = 0;

  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  std::int64_t firstArrival = 0;
  std::uint64_t counted = 0;
  std::vector<std::int64_t> stamps;
};

void finish(Watch& w) {
  w.done = true;
  w.finished.notify_all();
}

void countInWindow(Watch& w, std::int64_t now) {
  std::int64_t windowStart = w.firstArrival + w.warmup;
  if (now < windowStart) return;
  if (now >= windowStart + w.window) {
    finish(w);
    return;
  }
  ++w.counted;
}

void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  std::int64_t now = bench::monotonicNanos();
  auto& w = *static_cast<Watch*>(closure);
  bool onSubject = w.subject == natsMsg_GetSubject(msg);
  natsMsg_Destroy(msg);
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.done) return;
  if (w.firstArrival == 0) w.firstArrival = now;
  switch (w.mode) {
    case Watch::Mode::kDrain: break;
    case Watch::Mode::kRate: countInWindow(w, now); break;
    case Watch::Mode::kStamps:
      if (onSubject) w.stamps.push_back(now);
      break;
    case Watch::Mode::kFirst: finish(w); break;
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

bool waitUntilDone(Watch& w) {
  std::unique_lock<std::mutex> lock(w.mu);
  return w.finished.wait_for(lock, kGiveUpAfter + std::chrono::nanoseconds(w.warmup + w.window),
                             [&] { return w.done; });
}

void printResult(Watch& w) {
  std::lock_guard<std::mutex> lock(w.mu);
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
}

}  // namespace

int main(int argc, char** argv) {
  Watch w;
  if (!readMode(argc, argv, w)) {
    std::fprintf(stderr,
                 "usage: %s URL drain | URL rate WARMUP_S WINDOW_S | URL stamps SUBJECT | URL first\n",
                 argv[0]);
    return 2;
  }
  sigset_t stop = blockStopSignals();

  natsConnection* nc = nullptr;
  natsSubscription* sub = nullptr;
  bench::check(natsConnection_ConnectTo(&nc, argv[1]), "connect");
  bench::check(natsConnection_Subscribe(&sub, nc, "korvo.metrics.>", onMessage, &w), "subscribe");
  bench::check(natsSubscription_SetPendingLimits(sub, -1, -1), "pending limits");
  bench::check(natsConnection_FlushTimeout(nc, 5000), "flush");
  std::printf("ready\n");
  std::fflush(stdout);

  bool complete = true;
  if (w.mode == Watch::Mode::kDrain || w.mode == Watch::Mode::kStamps) {
    int signal = 0;
    sigwait(&stop, &signal);
  } else {
    complete = waitUntilDone(w);
  }
  natsSubscription_Unsubscribe(sub);
  printResult(w);
  natsSubscription_Destroy(sub);
  natsConnection_Destroy(nc);
  return complete ? 0 : 1;
}

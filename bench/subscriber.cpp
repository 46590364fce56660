// The consumer side of the bench: subscribes to korvo.metrics.> on a
// loopback server and either takes every record, stamps the arrivals on one
// subject, or stamps the first arrival. Prints "ready" once the subscription
// is in place at the server, so a publisher started after that line loses
// nothing.
//
// usage: bench_subscriber URL drain
//          until SIGTERM, takes every record and keeps nothing: the load a
//          consumer puts on the server, for rates counted at the server
//        bench_subscriber URL stamps SUBJECT
//          until SIGTERM, stamps each arrival on SUBJECT; prints "k stamp_ns"
//        bench_subscriber URL first
//          prints the stamp of the first arrival and ends

#include <signal.h>

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/nats_check.h"

namespace {

constexpr auto kGiveUpAfter = std::chrono::seconds(30);

struct Watch {
  enum class Mode { kDrain, kStamps, kFirst } mode;
  std::string subject;

  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  std::int64_t firstArrival = 0;
  std::vector<std::int64_t> stamps;
};

void finish(Watch& w) {
  w.done = true;
  w.finished.notify_all();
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
  return w.finished.wait_for(lock, kGiveUpAfter, [&] { return w.done; });
}

void printResult(Watch& w) {
  std::lock_guard<std::mutex> lock(w.mu);
  switch (w.mode) {
    case Watch::Mode::kDrain: break;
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
                 "usage: %s URL drain | URL stamps SUBJECT | URL first\n",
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
  if (w.mode != Watch::Mode::kFirst) {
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

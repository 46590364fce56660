// The watcher's work per record on one thread, without the network: each
// message goes through the session as the delivery thread hands it over
// (both clocks read, the lock taken, the contract checked, the node's
// conditions updated), over records of fleets of the given sizes. The
// fleets take turns in rounds of a second, and each keeps its best round,
// so that other work on a shared machine weighs on all of them alike.
// Prints "<nodes> <records/s> <ns/record>" per fleet; then the contract
// check alone on the first fleet's records, as the watcher makes it (the
// scanner of the encoder's layout) and with simdjson reading every record:
// "scanner ..." and "simdjson ...".
//
// usage: bench_watch_check ROUNDS NODES...

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/clock.h"
#include "bench/fleet_records.h"
#include "bench/watch_clock.h"
#include "cmd/watch/core/session.h"

namespace {

constexpr std::size_t kRecords = 1 << 16;
constexpr int kBatch = 1024;
constexpr std::int64_t kRound = 1'000'000'000;

struct Fleet {
  std::size_t nodes;
  std::vector<bench::FleetRecord> records;
  std::unique_ptr<emu::WatchSession> session;
  std::size_t next = 0;
  double best = 0;
};

// Records per second over one round.
double round(Fleet& f, std::mutex& mu) {
  std::int64_t start = bench::monotonicNanos();
  std::uint64_t done = 0;
  while (bench::monotonicNanos() - start < kRound) {
    for (int i = 0; i < kBatch; ++i) {
      const bench::FleetRecord& r = f.records[f.next];
      f.next = (f.next + 1) % f.records.size();
      emu::Instant at = bench::watcherNow();
      std::lock_guard<std::mutex> lock(mu);
      f.session->onMessage(r.subject, r.payload, at);
    }
    done += kBatch;
  }
  return static_cast<double>(done) * 1e9 / static_cast<double>(bench::monotonicNanos() - start);
}

// Records per second through one of the checker's two ways, over a round.
template <typename Check>
double checkRound(const std::vector<bench::FleetRecord>& records, Check check) {
  emu::nodeMetric metric;
  std::int64_t now = std::time(nullptr);
  std::int64_t start = bench::monotonicNanos();
  std::uint64_t done = 0, sound = 0;
  std::size_t next = 0;
  while (bench::monotonicNanos() - start < kRound) {
    for (int i = 0; i < kBatch; ++i) {
      const bench::FleetRecord& r = records[next];
      next = (next + 1) % records.size();
      sound += check(r.subject, r.payload, now, metric).ok();
    }
    done += kBatch;
  }
  if (sound != done)
    std::fprintf(stderr, "unexpected: %llu of %llu sound\n", static_cast<unsigned long long>(sound),
                 static_cast<unsigned long long>(done));
  return static_cast<double>(done) * 1e9 / static_cast<double>(bench::monotonicNanos() - start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS NODES...\n", argv[0]);
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  std::vector<Fleet> fleets;
  for (int i = 2; i < argc; ++i) {
    std::size_t nodes = static_cast<std::size_t>(std::atol(argv[i]));
    fleets.push_back(
        {nodes, bench::fleetRecords(nodes, kRecords),
         std::make_unique<emu::WatchSession>(emu::SessionSettings{}, bench::watcherNow())});
  }
  std::mutex mu;
  for (int r = 0; r < rounds; ++r) {
    for (Fleet& f : fleets) {
      bench::restamp(f.records, bench::watcherNow().wall / emu::kSecond);
      f.best = std::max(f.best, round(f, mu));
    }
  }
  for (const Fleet& f : fleets) {
    if (f.session->violations() != 0 || f.session->tracker().nodes().size() != f.nodes) {
      std::fprintf(stderr, "unexpected: %lld violations, %zu nodes\n",
                   static_cast<long long>(f.session->violations()),
                   f.session->tracker().nodes().size());
      return 1;
    }
    std::printf("%zu %.0f %.1f\n", f.nodes, f.best, 1e9 / f.best);
  }

  emu::RecordChecker checker;
  double scanner = 0, parser = 0;
  for (int r = 0; r < rounds; ++r) {
    bench::restamp(fleets.front().records, std::time(nullptr));
    scanner = std::max(scanner, checkRound(fleets.front().records,
                                           [&](auto&&... a) { return checker.check(a...); }));
    parser = std::max(parser, checkRound(fleets.front().records, [&](auto&&... a) {
                        return checker.checkWithParser(a...);
                      }));
  }
  std::printf("scanner %.0f %.1f\nsimdjson %.0f %.1f\n", scanner, 1e9 / scanner, parser,
              1e9 / parser);
  return 0;
}

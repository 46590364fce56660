// A producer of valid records for the watcher's benchmarks: a fleet of the
// given size, published as fast as the client takes them, or at RATE records
// per second (0: as fast), for SECONDS, with the time stamps kept current.
// With "garbage" the fleet's subjects carry random bytes instead, 1 to 200
// of them a message, the same every run: a producer that sends nothing a
// watcher can read.
//
// usage: bench_record_flood URL SECONDS NODES [RATE [garbage]]
//
// Status 3 when it has not ended 10 s after SECONDS (see deadline.h).

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string_view>
#include <thread>

#include "bench/clock.h"
#include "bench/deadline.h"
#include "bench/fleet_records.h"
#include "bench/nats_check.h"

namespace {

constexpr std::size_t kRecords = 1 << 16;
constexpr int kBatch = 256;

// Past its time and this margin (the connect, the last flush and the
// close) the tool gives up: see deadline.h.
constexpr auto kEndMargin = std::chrono::seconds(10);
constexpr int64_t kFlushTimeoutMs = 5000;
constexpr std::size_t kMostGarbageBytes = 200;

// Each record's payload replaced by random bytes.
void makeGarbage(std::vector<bench::FleetRecord>& records) {
  std::mt19937_64 random(20270103);
  std::uniform_int_distribution<std::size_t> length(1, kMostGarbageBytes);
  std::uniform_int_distribution<int> byte(0, 255);
  for (bench::FleetRecord& r : records) {
    r.payload.resize(length(random));
    for (char& c : r.payload) c = static_cast<char>(byte(random));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool garbage = argc == 6 && std::string_view(argv[5]) == "garbage";
  if ((argc < 4 || argc > 6) || (argc == 6 && !garbage)) {
    std::fprintf(stderr, "usage: %s URL SECONDS NODES [RATE [garbage]]\n", argv[0]);
    return 2;
  }
  double seconds = std::atof(argv[2]);
  std::size_t nodes = static_cast<std::size_t>(std::atol(argv[3]));
  double rate = argc >= 5 ? std::atof(argv[4]) : 0;
  // Every id at least once per cycle, however many there are.
  std::vector<bench::FleetRecord> records = bench::fleetRecords(nodes, std::max(kRecords, nodes));
  if (garbage) makeGarbage(records);

  bench::endWithin(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::duration<double>(seconds) + kEndMargin),
                   "bench_record_flood");
  natsConnection* nc = nullptr;
  bench::check(natsConnection_ConnectTo(&nc, argv[1]), "connect");
  std::int64_t start = bench::monotonicNanos();
  std::int64_t deadline = start + static_cast<std::int64_t>(seconds * 1e9);
  std::time_t stamped = std::time(nullptr);
  std::uint64_t published = 0;
  std::size_t next = 0;
  for (std::int64_t t = start; t < deadline; t = bench::monotonicNanos()) {
    if (std::time_t now = std::time(nullptr); !garbage && now != stamped) {
      bench::restamp(records, now);
      stamped = now;
    }
    if (rate > 0) {
      auto due = start + static_cast<std::int64_t>(static_cast<double>(published) * 1e9 / rate);
      if (due > t) std::this_thread::sleep_for(std::chrono::nanoseconds(due - t));
    }
    for (int i = 0; i < kBatch; ++i) {
      const bench::FleetRecord& r = records[next];
      next = (next + 1) % records.size();
      bench::check(natsConnection_Publish(nc, r.subject.c_str(), r.payload.data(),
                                          static_cast<int>(r.payload.size())),
                   "publish");
    }
    published += kBatch;
  }
  bench::check(natsConnection_FlushTimeout(nc, kFlushTimeoutMs), "flush");
  std::printf("%" PRIu64 " %.3f\n", published,
              static_cast<double>(bench::monotonicNanos() - start) / 1e9);
  natsConnection_Destroy(nc);
  return 0;
}

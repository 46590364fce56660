// The ceiling of the publish path: the same client library publishing
// records of the emulator's size and shape in a tight loop, with nothing else
// per record. Prints how many it handed over and over how long. With
// CONFIRM_MS it also flushes every CONFIRM_MS ms, waiting up to 50 ms for
// the server's answer, as the emulator's client thread asks the server to
// confirm what it has read: the loop's rate then shows what confirming
// costs the client.
//
// usage: bench_raw_publish URL SECONDS [CONFIRM_MS]
//
// Status 3 when it has not ended 10 s after SECONDS (see deadline.h).

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/clock.h"
#include "bench/deadline.h"
#include "bench/nats_check.h"

namespace {

struct Record {
  const char* subject;
  std::string_view payload;
};

// Records as the emulator writes them, one per node of its fleet.
constexpr std::array<Record, 3> kRecords{{
    {"korvo.metrics.pbx-01",
     R"({"node_id":"pbx-01","ts":1767225600,"status":"ok","active_calls":57,"max_calls":250,"idle_cpu":63.48213467290122,"load_avg":0.4721905712030245,"call_failure_rate":1.2046337197128312})"},
    {"korvo.metrics.pbx-02",
     R"({"node_id":"pbx-02","ts":1767225600,"status":"ok","active_calls":131,"max_calls":250,"idle_cpu":27.90512358813297,"load_avg":1.3307163928370612,"call_failure_rate":4.615208834217531})"},
    {"korvo.metrics.pbx-03",
     R"({"node_id":"pbx-03","ts":1767225600,"status":"ok","active_calls":22,"max_calls":250,"idle_cpu":71.08232093440616,"load_avg":0.21733548090162237,"call_failure_rate":0.5320719484380345})"},
}};

// Reading the clock after every record would cost a measurable share of
// the loop; once per batch keeps the overrun far below a millisecond.
constexpr int kBatch = 256;

// The emulator's wait for a confirmation; a later answer is not waited for.
constexpr int64_t kConfirmWaitMs = 50;

// Flushes once `every` ns have passed since the last flush (never when
// `every` is 0); a flush that times out is not an error.
void confirmWhenDue(natsConnection* nc, std::int64_t now, std::int64_t every,
                    std::int64_t& confirmedAt) {
  if (every == 0 || now - confirmedAt < every) return;
  natsStatus s = natsConnection_FlushTimeout(nc, kConfirmWaitMs);
  if (s != NATS_TIMEOUT) bench::check(s, "confirming flush");
  confirmedAt = now;
}

std::uint64_t publishUntil(natsConnection* nc, std::int64_t deadline, std::int64_t confirmEvery) {
  std::uint64_t published = 0;
  std::int64_t confirmedAt = bench::monotonicNanos();
  for (std::int64_t now = confirmedAt; now < deadline; now = bench::monotonicNanos()) {
    confirmWhenDue(nc, now, confirmEvery, confirmedAt);
    for (int i = 0; i < kBatch; ++i) {
      const Record& r = kRecords[published % kRecords.size()];
      bench::check(natsConnection_Publish(nc, r.subject, r.payload.data(),
                                          static_cast<int>(r.payload.size())),
                   "publish");
      ++published;
    }
  }
  return published;
}

// Past its time and this margin (the connect, the last flush and the
// close) the tool gives up: see deadline.h.
constexpr auto kEndMargin = std::chrono::seconds(10);
constexpr int64_t kFlushTimeoutMs = 5000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s URL SECONDS [CONFIRM_MS]\n", argv[0]);
    return 2;
  }
  double seconds = std::atof(argv[2]);
  std::int64_t confirmEvery = argc == 4 ? std::atoll(argv[3]) * 1000000 : 0;
  bench::endWithin(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::duration<double>(seconds) + kEndMargin),
                   "bench_raw_publish");
  natsConnection* nc = nullptr;
  bench::check(natsConnection_ConnectTo(&nc, argv[1]), "connect");

  std::int64_t start = bench::monotonicNanos();
  std::uint64_t published =
      publishUntil(nc, start + static_cast<std::int64_t>(seconds * 1e9), confirmEvery);
  bench::check(natsConnection_FlushTimeout(nc, kFlushTimeoutMs), "flush");
  double elapsed = static_cast<double>(bench::monotonicNanos() - start) / 1e9;

  std::printf("%" PRIu64 " %.3f\n", published, elapsed);
  natsConnection_Destroy(nc);
  return 0;
}

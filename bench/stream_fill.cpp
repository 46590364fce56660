// Fills the JetStream stream a watcher started with -stream STREAM reads:
// the stream made as the watcher makes it when missing (its default bounds,
// on the watcher's default subject), then RECORDS valid records cycling
// over NODES node ids published into it, each acknowledged by the server,
// with the time stamps kept current. The bench then times what a watcher
// does with what the stream kept.
//
// usage: bench_stream_fill URL STREAM NODES RECORDS
//
// Prints "published seconds stored subjects": the records acknowledged,
// the time their publishing took, and the records and subjects the stream
// then holds. Status 1 when a publish was refused or not acknowledged,
// status 3 when it has not ended within a minute (see deadline.h).

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/deadline.h"
#include "bench/fleet_records.h"
#include "bench/nats_check.h"
#include "cmd/watch/io/jetstream.h"
#include "cmd/watch/io/options.h"

namespace {

// Publishes in flight at once: enough to keep the server's writes to its
// store going while the acknowledgements come back.
constexpr std::int64_t kMaxPending = 16384;
constexpr std::int64_t kCompleteWaitMs = 30000;
constexpr auto kEndWithin = std::chrono::seconds(60);

std::atomic<std::uint64_t> refused{0};

void onPublishError(jsCtx*, jsPubAckErr* pae, void*) {
  if (refused.fetch_add(1) == 0) {
    std::fprintf(stderr, "publish not stored: %s\n",
                 pae->ErrText != nullptr ? pae->ErrText : natsStatus_GetText(pae->Err));
  }
}

struct StreamInfoFree {
  void operator()(jsStreamInfo* si) const { jsStreamInfo_Destroy(si); }
};

// The stream as the watcher would make it with its default options.
void makeStreamAsTheWatcher(jsCtx* js, const std::string& name) {
  emu::WatchOptions defaults;
  emu::StreamSettings settings;
  settings.name = name;
  settings.bounds = {defaults.streamMaxAge, static_cast<std::int64_t>(defaults.streamMaxBytes),
                     static_cast<int>(defaults.streamReplicas)};
  std::string made, error;
  emu::Duration firstStored = 0;
  if (!emu::prepareStream(js, settings, defaults.subject, made, firstStored, error)) {
    std::fprintf(stderr, "stream %s: %s\n", name.c_str(), error.c_str());
    std::exit(1);
  }
}

void publishAll(jsCtx* js, std::vector<bench::FleetRecord>& records) {
  std::time_t stamped = std::time(nullptr);
  for (const bench::FleetRecord& r : records) {
    if (std::time_t now = std::time(nullptr); now != stamped) {
      bench::restamp(records, now);
      stamped = now;
    }
    bench::check(js_PublishAsync(js, r.subject.c_str(), r.payload.data(),
                                 static_cast<int>(r.payload.size()), nullptr),
                 "publish");
  }
  jsPubOptions wait;
  jsPubOptions_Init(&wait);
  wait.MaxWait = kCompleteWaitMs;
  bench::check(js_PublishAsyncComplete(js, &wait), "acknowledgements");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL STREAM NODES RECORDS\n", argv[0]);
    return 2;
  }
  std::string name = argv[2];
  std::size_t nodes = static_cast<std::size_t>(std::atol(argv[3]));
  std::size_t count = static_cast<std::size_t>(std::atol(argv[4]));
  std::vector<bench::FleetRecord> records = bench::fleetRecords(nodes, count);

  bench::endWithin(kEndWithin, "bench_stream_fill");
  natsConnection* nc = nullptr;
  bench::check(natsConnection_ConnectTo(&nc, argv[1]), "connect");
  jsOptions options;
  jsOptions_Init(&options);
  options.PublishAsync.MaxPending = kMaxPending;
  options.PublishAsync.ErrHandler = onPublishError;
  jsCtx* js = nullptr;
  bench::check(natsConnection_JetStream(&js, nc, &options), "JetStream");
  makeStreamAsTheWatcher(js, name);

  std::int64_t start = bench::monotonicNanos();
  publishAll(js, records);
  double seconds = static_cast<double>(bench::monotonicNanos() - start) / 1e9;

  jsStreamInfo* raw = nullptr;
  bench::check(js_GetStreamInfo(&raw, js, name.c_str(), nullptr, nullptr), "stream info");
  std::unique_ptr<jsStreamInfo, StreamInfoFree> info(raw);
  std::uint64_t failed = refused.load();
  std::printf("%zu %.3f %" PRIu64 " %" PRId64 "\n", count - failed, seconds, info->State.Msgs,
              info->State.NumSubjects);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  return failed == 0 ? 0 : 1;
}

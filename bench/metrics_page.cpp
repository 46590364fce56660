// What a scrape of /metrics costs the watcher, part by part, without the
// network: a session fed one sound record of every node of a fleet, then,
// over rounds, the snapshot taken under the feed's lock (the part that holds
// up checking), the page written from it and the page gzipped as the
// endpoint sends it. Prints, per part, the best and the median of the
// rounds in ms, then the page's samples, bytes and gzipped bytes, and its
// samples by family, so that what weighs on the page is seen:
//   snapshot BEST MEDIAN
//   render BEST MEDIAN
//   gzip BEST MEDIAN
//   page SAMPLES BYTES GZIP_BYTES
//   family NAME SAMPLES
//
// usage: bench_metrics_page ROUNDS NODES

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/clock.h"
#include "bench/fleet_records.h"
#include "bench/watch_clock.h"
#include "cmd/watch/core/session.h"
#include "cmd/watch/io/metrics_endpoint.h"
#include "cmd/watch/text/metrics_page.h"

namespace {

struct Timings {
  std::vector<double> ms;

  template <typename Work>
  auto time(Work work) {
    std::int64_t start = bench::monotonicNanos();
    auto result = work();
    ms.push_back(static_cast<double>(bench::monotonicNanos() - start) / 1e6);
    return result;
  }

  void print(const char* part) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s %.2f %.2f\n", part, ms.front(), ms[ms.size() / 2]);
  }
};

// Samples by family name: every line that is not a comment, counted under
// the name before its labels.
std::map<std::string, std::size_t> familySamples(std::string_view page) {
  std::map<std::string, std::size_t> families;
  while (!page.empty()) {
    std::size_t end = page.find('\n');
    std::string_view line = page.substr(0, end);
    page = end == std::string_view::npos ? std::string_view() : page.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    ++families[std::string(line.substr(0, line.find_first_of("{ ")))];
  }
  return families;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROUNDS NODES\n", argv[0]);
    return 2;
  }
  int rounds = std::max(1, std::atoi(argv[1]));
  std::size_t nodes = static_cast<std::size_t>(std::atol(argv[2]));
  std::vector<bench::FleetRecord> records = bench::fleetRecords(nodes, nodes);
  bench::restamp(records, bench::watcherNow().wall / emu::kSecond);
  emu::WatchSession session(emu::SessionSettings{}, bench::watcherNow());
  for (const bench::FleetRecord& r : records) {
    session.onMessage(r.subject, r.payload, bench::watcherNow());
  }
  if (session.tracker().nodes().size() != nodes || session.violations() != 0) {
    std::fprintf(stderr, "unexpected: %zu nodes, %lld violations\n",
                 session.tracker().nodes().size(), static_cast<long long>(session.violations()));
    return 1;
  }

  Timings snapshot, render, gzip;
  std::string page;
  std::size_t packedBytes = 0;
  for (int r = 0; r < rounds; ++r) {
    emu::WatchMetrics m = snapshot.time([&] { return session.metrics(0); });
    page = render.time([&] { return emu::metricsPage(m); });
    packedBytes = gzip.time([&] { return emu::gzipped(page); }).value_or(std::string()).size();
  }
  snapshot.print("snapshot");
  render.print("render");
  gzip.print("gzip");
  std::map<std::string, std::size_t> families = familySamples(page);
  std::size_t samples = 0;
  for (const auto& [name, count] : families) samples += count;
  std::printf("page %zu %zu %zu\n", samples, page.size(), packedBytes);
  for (const auto& [name, count] : families) std::printf("family %s %zu\n", name.c_str(), count);
  return 0;
}

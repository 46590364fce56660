// Sums up wake-up stamps against the ideal schedule origin + k * PERIOD.
// Input lines are "k stamp_ns" (other lines are skipped); k = 0 is the start
// of the schedule and takes no part in the figures beyond fixing the origin.
// The origin is the earliest that every stamp allows, min(stamp - k * PERIOD),
// so a constant delay between the wake-up and the point where it is stamped
// drops out and the bare loop and the emulator are judged alike.
//
// Prints "p50_us p99_us max_us drift_us wakeups", where drift is the median
// lateness of the last second minus that of the first second: a schedule
// that slips shows it there however small each wake-up's lateness is.
//
// usage: bench_lateness PERIOD_NS < stamps

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

struct Wakeup {
  std::int64_t periods;
  std::int64_t stamp;
};

std::vector<Wakeup> readWakeups() {
  std::vector<Wakeup> wakeups;
  char line[128];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    Wakeup w{};
    if (std::sscanf(line, "%" SCNd64 " %" SCNd64, &w.periods, &w.stamp) == 2) wakeups.push_back(w);
  }
  return wakeups;
}

std::int64_t scheduleOrigin(const std::vector<Wakeup>& wakeups, std::int64_t period) {
  std::int64_t origin = std::numeric_limits<std::int64_t>::max();
  for (const Wakeup& w : wakeups) origin = std::min(origin, w.stamp - w.periods * period);
  return origin;
}

// Nearest rank: the smallest value with at least `share` of all at or below it.
double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size()) + 0.999999);
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double medianLatenessBetween(const std::vector<Wakeup>& timed, const std::vector<double>& lateness,
                             std::int64_t from, std::int64_t to) {
  std::vector<double> inside;
  for (std::size_t i = 0; i < timed.size(); ++i) {
    if (timed[i].stamp >= from && timed[i].stamp < to) inside.push_back(lateness[i]);
  }
  return inside.empty() ? 0 : percentile(inside, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PERIOD_NS < stamps\n", argv[0]);
    return 2;
  }
  std::int64_t period = std::atoll(argv[1]);
  std::vector<Wakeup> wakeups = readWakeups();
  std::int64_t origin = scheduleOrigin(wakeups, period);

  std::vector<Wakeup> timed;
  std::vector<double> lateness;
  for (const Wakeup& w : wakeups) {
    if (w.periods == 0) continue;
    timed.push_back(w);
    lateness.push_back(static_cast<double>(w.stamp - origin - w.periods * period) / 1e3);
  }
  if (timed.empty()) {
    std::fprintf(stderr, "no timed wake-ups\n");
    return 1;
  }
  std::int64_t first = timed.front().stamp;
  std::int64_t last = timed.back().stamp;
  double drift = medianLatenessBetween(timed, lateness, last - kSecond + 1, last + 1) -
                 medianLatenessBetween(timed, lateness, first, first + kSecond);
  std::printf("%.1f %.1f %.1f %.1f %zu\n", percentile(lateness, 0.5), percentile(lateness, 0.99),
              *std::max_element(lateness.begin(), lateness.end()), drift, timed.size());
  return 0;
}

// Sums up wake-up stamps against a periodic schedule: each wake-up is judged
// against the latest multiple of PERIOD at or before it, whichever multiple
// that is, so that a stall (a wake-up held past one or more whole periods)
// shows as multiples that no wake-up followed, not as lateness of every
// wake-up after it. Input lines are "k stamp_ns" (other lines are skipped);
// k only tells the start of the schedule (k = 0), which takes no part.
//
// The schedule's origin is not known from outside: it is taken as the phase
// (stamp modulo PERIOD), among the wake-ups', that makes their summed
// lateness least. Lateness is never negative and mostly small, so that is
// the phase of the least late wake-ups, however the rest spread over the
// period; a constant delay between the wake-up and the point where it is
// stamped drops out, and the bare loop and the emulator are judged alike.
//
// Prints "p50_us p99_us max_us missed wakeups": the lateness behind the
// latest multiple (below PERIOD by its nature), the multiples between the
// first wake-up and the last that no wake-up followed, and the wake-ups.
//
// usage: bench_lateness PERIOD_NS < stamps

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

std::vector<std::int64_t> readWakeupStamps() {
  std::vector<std::int64_t> stamps;
  char line[128];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::int64_t periods = 0;
    std::int64_t stamp = 0;
    if (std::sscanf(line, "%" SCNd64 " %" SCNd64, &periods, &stamp) == 2 && periods != 0) {
      stamps.push_back(stamp);
    }
  }
  return stamps;
}

std::int64_t phaseOf(std::int64_t stamp, std::int64_t period) {
  std::int64_t phase = stamp % period;
  return phase < 0 ? phase + period : phase;
}

// Of the stamps' phases, the one that makes the sum of the lateness least.
// With the phases sorted, taking the j-th as the origin puts the j before it
// a period later: the sum is the phases' sum, less n times the j-th, plus j
// periods.
std::int64_t scheduleOrigin(const std::vector<std::int64_t>& stamps, std::int64_t period) {
  std::vector<std::int64_t> phases;
  phases.reserve(stamps.size());
  for (std::int64_t s : stamps) phases.push_back(phaseOf(s, period));
  std::sort(phases.begin(), phases.end());
  const auto n = static_cast<double>(phases.size());
  std::int64_t origin = phases.front();
  double least = std::numeric_limits<double>::max();
  for (std::size_t j = 0; j < phases.size(); ++j) {
    double sum = static_cast<double>(j) * static_cast<double>(period) -
                 n * static_cast<double>(phases[j]);
    if (sum < least) {
      least = sum;
      origin = phases[j];
    }
  }
  return origin;
}

// Nearest rank: the smallest value with at least `share` of all at or below it.
double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size()) + 0.999999);
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PERIOD_NS < stamps\n", argv[0]);
    return 2;
  }
  const std::int64_t period = std::atoll(argv[1]);
  std::vector<std::int64_t> stamps = readWakeupStamps();
  if (period <= 0 || stamps.empty()) {
    std::fprintf(stderr, "no timed wake-ups\n");
    return 1;
  }
  std::sort(stamps.begin(), stamps.end());
  const std::int64_t origin = scheduleOrigin(stamps, period);

  std::vector<double> lateness;
  std::vector<std::int64_t> multiples;
  for (std::int64_t s : stamps) {
    std::int64_t since = s - origin;
    std::int64_t multiple = since >= 0 ? since / period : -((-since + period - 1) / period);
    multiples.push_back(multiple);
    lateness.push_back(static_cast<double>(since - multiple * period) / 1e3);
  }
  multiples.erase(std::unique(multiples.begin(), multiples.end()), multiples.end());
  const std::int64_t spanned = multiples.back() - multiples.front() + 1;
  const auto missed = spanned - static_cast<std::int64_t>(multiples.size());
  std::printf("%.1f %.1f %.1f %" PRId64 " %zu\n", percentile(lateness, 0.5),
              percentile(lateness, 0.99), *std::max_element(lateness.begin(), lateness.end()),
              missed, stamps.size());
  return 0;
}

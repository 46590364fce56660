// Rates that mean now: records per second over a sliding window, so that a
// steady stream shows a steady figure and a silent one falls to 0 within
// the window.

#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "lib/duration.h"

namespace emu {

// The window of every rate the views show.
constexpr Duration kRateWindow = 10 * kSecond;

// A node's rate from the gaps between its last arrivals, newest first, and
// the time since the last one. Only gaps that end inside the window count:
// their number over their length, exact for a steady period however slow.
// A silence longer than their mean gap counts as well, by what it has
// lasted beyond that mean, so the rate decays while a node is silent and is
// 0 once its last record has left the window.
double windowRate(std::span<const Duration> gapsNewestFirst, Duration sinceLast,
                  Duration window = kRateWindow);

// The rate of a running total sampled now and then (the stream's records,
// at each look): its growth since the newest sample at least a window old,
// or since the first sample while the watch is younger than the window.
class RecentRate {
 public:
  explicit RecentRate(Duration window = kRateWindow) : window_(window) {}

  void sample(Duration now, std::int64_t total);
  // Per second as of the last sample; 0 before two samples.
  double perSecond() const { return rate_; }

 private:
  struct Sample {
    Duration at;
    std::int64_t total;
  };
  Duration window_;
  std::deque<Sample> samples_;
  double rate_ = 0;
};

}  // namespace emu

/*
 * Two measures of events per second: one from the gaps between the newest events, one from samples
 * of a running total.
 */
#include "cmd/watch/core/rate.h"

#include <algorithm>

namespace emu {

double windowRate(std::span<const Duration> gapsNewestFirst, Duration sinceLast, Duration window) {
  if (sinceLast >= window) return 0;
  std::int64_t counted = 0;
  Duration length = 0;
  for (Duration gap : gapsNewestFirst) {
    // The gap ends where the newer ones begin.
    if (sinceLast + length >= window) break;
    // A gap that straddles the window's edge counts whole.
    length += gap;
    ++counted;
  }
  if (counted == 0 || length <= 0) return 0;
  Duration mean = length / counted;
  // With four gaps of 1 s and 3 s of silence, 2 s are overdue and the rate is 4 / (4 + 2), about
  // 0.67.
  Duration overdue = std::max<Duration>(0, sinceLast - mean);
  return static_cast<double>(counted) * kSecond / static_cast<double>(length + overdue);
}

void RecentRate::sample(Duration now, std::int64_t total) {
  samples_.push_back({now, total});
  while (samples_.size() > 2 && now - samples_[1].at >= window_) samples_.pop_front();
  // The newest sample at least window_ old, when there is one.
  const Sample& oldest = samples_.front();
  Duration span = now - oldest.at;
  rate_ = span > 0 ? static_cast<double>(total - oldest.total) * kSecond / static_cast<double>(span)
                   : 0;
}

}  // namespace emu

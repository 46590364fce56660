// The one clock every bench tool stamps with, so stamps taken in different
// processes can be subtracted from each other.

#pragma once

#include <time.h>

#include <cstdint>

namespace bench {

inline std::int64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace bench

// A bench tool ends by itself. Past its deadline it reports what it has and
// leaves with status 3, even when the client library hangs in a call that
// never returns (a teardown under a flood has been seen to), so that the
// bench script learns of a failed figure in seconds, not never.

#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

namespace bench {

inline constexpr int kPastDeadline = 3;

// From now on, the process has `within` to end; `report` runs first if it
// does not.
inline void endWithin(std::chrono::nanoseconds within, const char* tool,
                      std::function<void()> report = {}) {
  std::thread([within, tool, report = std::move(report)] {
    std::this_thread::sleep_for(within);
    if (report) report();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: did not end within %.1f s\n", tool,
                 std::chrono::duration<double>(within).count());
    std::fflush(stderr);
    std::_Exit(kPastDeadline);
  }).detach();
}

}  // namespace bench

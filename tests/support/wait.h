// Waiting with a deadline, and the steady clock the tests measure time on.

#pragma once

#include <chrono>
#include <functional>

namespace emu::testing {

using Clock = std::chrono::steady_clock;

long long millisBetween(Clock::time_point from, Clock::time_point to);

// Polls `done` every 20 ms; false when it did not hold before `timeout`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace emu::testing

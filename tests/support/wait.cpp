/*
 * Deadline polling in the caller's own thread, measured on the steady clock.
 */
#include "tests/support/wait.h"

#include <thread>

namespace emu::testing {

using namespace std::chrono_literals;

long long millisBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The condition is checked before the deadline, so even a zero timeout tests it once.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace emu::testing

/*
 * Each function looks at the child's output inside a predicate given to waitForStderr, and only
 * sizes and offsets leave it. The caller's thread does the waiting, and no state is kept between
 * calls.
 */
#include "tests/support/stderr_watch.h"

#include <algorithm>

#include "tests/support/wait.h"

namespace emu::testing {

using std::chrono::milliseconds;

std::size_t writtenSoFar(const ChildProcess& p) {
  std::size_t size = 0;
  // The predicate accepts whatever is there, so this is one look at the size and not a wait.
  p.waitForStderr(
      [&](const std::string& text) {
        size = text.size();
        return true;
      },
      0ms);
  return size;
}

std::optional<std::size_t> waitForTextAfter(const ChildProcess& p, const std::string& needle,
                                            std::size_t from, milliseconds timeout) {
  std::size_t found = std::string::npos;
  std::size_t searched = from;
  // Searches only what is new at each wakeup.
  p.waitForStderr(
      [&](const std::string& text) {
        found = text.find(needle, searched);
        // The last needle.size() bytes are searched again, as a needle may arrive in two writes.
        // With 100 bytes and a needle of 5, the next search starts at 95.
        if (text.size() > searched + needle.size()) searched = text.size() - needle.size();
        return found != std::string::npos;
      },
      timeout);
  if (found == std::string::npos) return std::nullopt;
  return found;
}

milliseconds longestSilence(const ChildProcess& p, milliseconds window) {
  auto end = Clock::now() + window;
  auto last = Clock::now();
  Clock::duration longest{};
  // Each gap starts where the one before ended, so no time in the window goes unmeasured. Without
  // growth the wait lasts for all that is left, and that counts as a gap too.
  for (auto now = last; now < end; last = now) {
    std::size_t seen = writtenSoFar(p);
    auto left = std::chrono::duration_cast<milliseconds>(end - now);
    p.waitForStderr([&](const std::string& text) { return text.size() != seen; }, left);
    now = Clock::now();
    longest = std::max(longest, now - last);
  }
  return std::chrono::duration_cast<milliseconds>(longest);
}

}  // namespace emu::testing

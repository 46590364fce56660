// Watching a child's standard error as it grows: how much there is, when a
// text shows up after a point, and when it falls silent. A flooding
// emulator writes megabytes, so none of these copies or rescans it all.

#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace emu::testing {

// How much the child has written to standard error so far.
std::size_t writtenSoFar(const ChildProcess& p);

// Waits until `needle` appears in standard error at or after byte `from`;
// gives where.
std::optional<std::size_t> waitForTextAfter(const ChildProcess& p, const std::string& needle,
                                            std::size_t from, std::chrono::milliseconds timeout);

// The longest time within the next `window` that standard error did not grow.
std::chrono::milliseconds longestSilence(const ChildProcess& p, std::chrono::milliseconds window);

}  // namespace emu::testing

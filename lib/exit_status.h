// The exit statuses of the project's programs, the same for each of them.

#pragma once

namespace emu {

// Done: an orderly stop after a stop signal, or the usage text asked for.
constexpr int kExitSuccess = 0;
// A failure after the options were read, such as no connection; for the
// watcher, also a window with violations or an -expect mismatch.
constexpr int kExitFailure = 1;
// A mistake in the options, reported with the usage text.
constexpr int kExitUsage = 2;

}  // namespace emu

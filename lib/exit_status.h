// The exit statuses of the project's programs, the same for each of them.

#pragma once

namespace emu {

// Done: an orderly stop after a stop signal, or the usage text asked for;
// for the watcher, a window that passed its check.
constexpr int kExitSuccess = 0;
// A failure after the options were read, such as no connection: the
// program could not do its work (for the watcher: could not watch).
constexpr int kExitFailure = 1;
// A mistake in the options, reported with the usage text.
constexpr int kExitUsage = 2;
// The watcher watched, and the stream failed the check: contract
// violations, an -expect mismatch, or a -fail-on condition raised.
constexpr int kExitCheckFailed = 3;

}  // namespace emu

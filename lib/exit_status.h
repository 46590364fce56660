// The exit statuses of the project's programs, the same for each of them,
// and how the programs fail:
// - a programming fault (a call that cannot fail while the program is
//   right has failed) aborts with a message: abortOnFault (logger.h);
// - a run-time fault (no server at the start, a file that cannot be
//   opened, an exception escaping a callback of the client) is logged in
//   the fatal form and ends the process with kExitFailure: logFatal, or
//   fatalInCallback (callbackguard.h) on the client's threads;
// - past the fatal form, the process is ended with _Exit only after a
//   close past its deadline (natsteardown.h), when the client's threads
//   may still use what exit() would destroy.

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

// Standard input, output and error as a long-lived program needs them.

#pragma once

namespace emu {

// Opens /dev/null on any of fds 0, 1 and 2 that is closed. Called first
// thing: a program started with one closed would otherwise get it back from
// its first open(), and its log would be written into whatever took it, the
// NATS socket among them.
void openClosedStandardStreams();

}  // namespace emu

// SIGINT and SIGTERM as a stop queue of one. From registerStopSignals() on
// they no longer end the process: each puts a stop into the queue, or is
// dropped when a stop is already waiting. The handler only sets flags and
// writes a byte to a pipe, so it is safe whichever thread the kernel picks to
// run it, and the registration stays until the process ends.
//
// The handler is installed without SA_RESTART: a thread blocked writing to a
// standard error nobody reads is woken by the signal (the write fails with
// EINTR), so the logger can see that a stop was asked for and stop waiting.

#pragma once

#include "lib/duration.h"

namespace emu {

void registerStopSignals();

// Whether a stop waits in the queue.
bool stopWaiting();
// Takes the waiting stop out of the queue and empties the wake fd, so the
// next poll() on it sleeps until the next stop.
void takeStop();
// Turns readable when a stop is queued; for a poll() that sleeps until one
// is. A stop that comes while takeStop() runs may find its byte emptied
// with the last one: look at stopWaiting() before each poll().
int stopWakeFd();
// Empties the wake fd after a poll() it woke.
void drainStopWakeFd();

// The monotonic instant of the first stop signal of the process, or 0 when
// none has come. Stays set after the stop is taken.
Duration firstStopAt();

// For tests, which raise stop signals in a process that goes on: the queue,
// the first stop's instant and the wake fd are as before any stop came. The
// registration stays.
void forgetStops();

}  // namespace emu

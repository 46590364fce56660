// A watch from the connection to the exit status: subscribes, feeds the
// session from the client's delivery thread, and on every tick of the main
// thread judges STALE, writes the new events (lines and json views) or
// redraws the table, until -for has passed, a stop signal came, or q was
// pressed in the table; then prints the summary.

#pragma once

#include "cmd/watch/options.h"

namespace emu {

// How often the main thread looks: STALE, the table's redraw, -for.
constexpr Duration kWatchTick = 200 * kMillisecond;

// The exit status: 0 clean, 1 with violations or an -expect mismatch. A
// failed connection at the start ends the process with the fatal line.
int runWatch(const WatchOptions& options);

}  // namespace emu

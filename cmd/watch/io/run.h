// A watch from the connection to the exit status: subscribes, feeds the
// session from the client's delivery thread, and on every tick of the main
// thread judges STALE, writes the new events (lines and json views), the
// messages (records view) or redraws the table, until -for has passed,
// -count messages came, a stop signal came, q was pressed in the table, or
// the reader of standard output has gone; then prints the summary.

#pragma once

#include "cmd/watch/io/options.h"

namespace emu {

// How often the main thread looks: STALE, the table's redraw, -for.
constexpr Duration kWatchTick = 200 * kMillisecond;

// The exit status of the window's summary (summary.h): 0 when it passed, 3
// when it failed for a reason the summary gives (violations, a mismatch
// with -expect, a -fail-on condition, time or nodes it did not see), 1 when
// it never connected. A fault at the start ends the process with the fatal
// line instead.
int runWatch(const WatchOptions& options);

}  // namespace emu

// Driving the built emulator-watch binary as a user would, and reading
// what its json view writes: one event a line, the summary last.

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace emu::testing {

std::unique_ptr<ChildProcess> startWatcher(std::vector<std::string> args);

// Waits until the watcher has logged its banner, which it does once the
// server has its subscription: what is published from then on reaches it.
bool waitSubscribed(const ChildProcess& watcher, std::chrono::milliseconds timeout);

// The lines of standard output that are JSON objects of the given event
// ("raised", "cleared", "violation", "summary").
std::vector<std::string> jsonLinesOf(const ChildProcess& watcher, const std::string& event);

// The summary object of the json view, or empty when there is none.
std::string summaryOf(const ChildProcess& watcher);

}  // namespace emu::testing

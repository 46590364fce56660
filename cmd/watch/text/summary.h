// The end summary as the views show it: a table for people, one JSON
// object for scripts, and the reasons for its exit status in words.

#pragma once

#include <string>
#include <vector>

#include "cmd/watch/core/summary.h"

namespace emu {

// One line per reason the check failed (Summary::exitStatus).
std::vector<std::string> summaryReasons(const Summary& s);

// The most node rows summaryText prints, so that it fits a screen; the
// rest are counted on one line.
constexpr std::size_t kSummaryNodeRows = 20;

// The summary as a table for people.
std::string summaryText(const Summary& s);
// The summary as one JSON object, {"event":"summary",...}, for the json view.
std::string summaryJSON(const Summary& s);

}  // namespace emu

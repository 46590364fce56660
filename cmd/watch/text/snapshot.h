// The json view's snapshot: every node as the table shows it now, on one
// line, so that a script gets the state of a fleet that raises nothing
// (`emulator-watch -view json | head -1`) without waiting for a change.

#pragma once

#include <string>

#include "cmd/watch/core/tracker.h"

namespace emu {

// {"time":"…","event":"snapshot","nodes":[{"node":"pbx-01","conditions":["OVERLOAD"],
//  "records":5,"violations":0,"age_s":0.2,"rate":1,"record":{…}},…]}, the nodes
// in the order first heard; what a node never heard lacks (its age, rate
// and record) is null.
std::string snapshotJSON(const NodeTracker& tracker, Duration now, Duration wall);

}  // namespace emu

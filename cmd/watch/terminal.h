// What the table view needs of the terminal on standard output, asked before
// the watch starts, so that -view auto can fall back to the lines view
// instead of failing once it is connected.

#pragma once

#include <string>

namespace emu {

// Whether standard output is a terminal that terminfo can drive: TERM set,
// known, and able to move the cursor ("dumb" cannot). When it is not, `why`
// says so, for the user ("нет терминала для -view table (TERM=dumb)").
bool tableTerminal(std::string& why);

// Whether the table may draw in colour: NO_COLOR unset or empty.
bool colourAllowed();

}  // namespace emu

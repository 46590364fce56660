// What the table view needs of the terminal on standard output, asked before
// the watch starts, so that -view auto can fall back to the lines view
// instead of failing once it is connected.

#pragma once

#include <string>

namespace emu {

// Whether standard output is a terminal that terminfo can drive: TERM set,
// known, and able to move the cursor ("dumb" cannot). When it is not, `why`
// says so, for the user ("нет терминала для -view table (TERM=dumb)", or
// that standard output is no terminal at all).
bool tableTerminal(std::string& why);

// Sets the character type the table is drawn under: the user's own when it
// is UTF-8, else C.UTF-8 (every Debian has it), so that the Russian texts
// never reach the screen as the mangled bytes ncurses makes of them under
// C. `note` says when the user's was not UTF-8 (empty otherwise); false
// with the reason in `why` when no UTF-8 character type is to be had.
bool screenCharacters(std::string& note, std::string& why);

// Whether the table may draw in colour: NO_COLOR unset or empty.
bool colourAllowed();

}  // namespace emu

// The pieces every view's text is made of: names and texts made safe for a
// terminal, and the wall clock in UTC.

#pragma once

#include <string>
#include <string_view>

#include "lib/duration.h"

namespace emu {

// A node id or subject as it stands when it is plain printable text without
// blanks, else quoted with its controls and stray bytes escaped, so nothing
// a producer names can play tricks on a terminal. The format and bidi
// controls (U+200B-U+200F, U+202A-U+202E, U+2066-U+2069, U+2028/U+2029 and
// their kin) are shown as \uXXXX, quoted: a right-to-left override would
// reverse the rest of the line, a zero-width space hide a difference.
std::string printableName(std::string_view name);

// `text` with those format and bidi controls shown as \uXXXX, all else as
// it stands: for texts already quoted, such as a violation's reason.
std::string withControlsEscaped(std::string_view text);

// A wall-clock instant as RFC 3339 in UTC with milliseconds.
std::string utcTimeText(Duration wall);

}  // namespace emu

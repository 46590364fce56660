// A text shown to people between double quotes, as Go's %q writes it, so
// that whatever bytes it holds, controls and broken UTF-8 included, stand
// visibly on one line: the option errors and defaults, and the reasons a
// consumer gives for a record it refuses.

#pragma once

#include <string>
#include <string_view>

namespace emu {

// Double quotes around the text, a backslash before " and \, \a \b \f \n \r
// \t \v for those controls, \xHH for other control bytes and for bytes
// outside valid UTF-8, \u00XX for the invisible Latin-1 characters.
std::string quoteText(std::string_view s);

}  // namespace emu

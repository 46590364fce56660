// UTF-8 validation for the encoders that must tell valid text from stray
// bytes (the payload's strings and the quoted option values).

#pragma once

#include <cstddef>
#include <string_view>

namespace emu {

// Length of the valid UTF-8 sequence at the start of s (1 for ASCII), or 0
// when the bytes there are not one: a stray continuation byte, an overlong
// form, a surrogate, a code point beyond U+10FFFF, or a sequence cut short.
std::size_t utf8SequenceLength(std::string_view s);

// The columns a terminal gives the text when each code point takes one: the
// bytes that do not continue a sequence.
std::size_t displayWidth(std::string_view s);

}  // namespace emu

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

// The code point of a valid sequence of `n` bytes (utf8SequenceLength's).
char32_t codePointOf(std::string_view sequence, std::size_t n);

// The columns a terminal gives the code point: 2 for East Asian wide ones,
// 0 for combining marks, as the C library's wcwidth says under UTF-8
// whatever the process's own locale (the screen library measures so too);
// 1 for what it calls unprintable, which is escaped before it is shown.
std::size_t codePointWidth(char32_t c);

// The columns a terminal gives the text: the sum of its code points'
// widths, a stray byte counted as one.
std::size_t displayWidth(std::string_view s);

}  // namespace emu

// The pieces of compact JSON output that the payload needs: strings, integers
// and 64-bit floats, appended to a caller's buffer so one record is built in
// one allocation.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emu {

// Appends s in double quotes. Quotation mark and backslash get a backslash;
// \b \t \n \f \r stand for their control characters and other characters
// below 32 become \u00XX; <, > and & become \u003c, \u003e, \u0026 and
// U+2028/U+2029 \u2028/\u2029 so the text is safe inside HTML and JavaScript;
// a byte that is not part of valid UTF-8 becomes \ufffd.
void appendJSONString(std::string& out, std::string_view s);

void appendJSONInteger(std::string& out, std::int64_t v);

// Appends the shortest decimal that reads back as exactly v: fixed notation
// for 0 and 1e-6 <= |v| < 1e21, otherwise exponent notation with an explicit
// sign and no leading zeros in the exponent ("3.2e-7", "1e+21"). This is the
// text JavaScript gives for the same number.
// Returns false, appending nothing, when v is NaN or infinite.
bool appendJSONFloat(std::string& out, double v);

// The same texts written at `at`, for a caller that makes room for a whole
// record at once rather than growing a string by each piece; each returns
// the end of what it wrote. An integer needs kIntegerRoom bytes there; a
// float kFloatRoom, of which its text takes at most 25 (the rest is written
// over with scratch, see json.cpp), and must be finite.
inline constexpr std::size_t kIntegerRoom = 20;
inline constexpr std::size_t kFloatRoom = 48;
char* writeJSONIntegerOfAnySize(char* at, std::int64_t v);
char* writeJSONFloat(char* at, double v);

// Most integers of a record (its counts, the whole part of a load or a
// rate) are below 1000; their digits are written here, inline, with no call.
inline char* writeJSONInteger(char* at, std::int64_t v) {
  const auto n = static_cast<std::uint64_t>(v);  // a negative v is far above 1000
  if (n >= 1000) return writeJSONIntegerOfAnySize(at, v);
  if (n >= 100) {
    at[0] = static_cast<char>('0' + n / 100);
    at[1] = static_cast<char>('0' + n / 10 % 10);
    at[2] = static_cast<char>('0' + n % 10);
    return at + 3;
  }
  if (n >= 10) {
    at[0] = static_cast<char>('0' + n / 10);
    at[1] = static_cast<char>('0' + n % 10);
    return at + 2;
  }
  at[0] = static_cast<char>('0' + n);
  return at + 1;
}

// The encoder's complaint about a value appendJSONFloat refuses:
// "json: unsupported value: NaN", "... +Inf" or "... -Inf".
std::string unsupportedFloatError(double v);

}  // namespace emu

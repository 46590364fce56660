#include "lib/json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The full table of powers of ten (10 KiB) instead of the compressed one
// and the multiplications that recover its entries: about 60 fewer
// instructions a number, of some 290.
#define FMT_USE_FULL_CACHE_DRAGONBOX 1
#include <fmt/format.h>

#include "lib/utf8.h"

namespace emu {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

bool appendASCIIEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\f': out += "\\f"; return true;
    case '\r': out += "\\r"; return true;
    case '<':
    case '>':
    case '&': appendUnicodeEscape(out, c); return true;
    default:
      if (c < 0x20) {
        appendUnicodeEscape(out, c);
        return true;
      }
      return false;
  }
}

// The shortest digits of a finite, non-zero magnitude come from Dragonbox as
// fmt carries it: the significand, free of trailing zeros, and its power of
// ten, the pair closest to the double among the shortest that read back as
// it, a tie going to the even one. That is the choice JavaScript's number
// text makes, and the standard library's shortest conversion too, at a
// fraction of the latter's cost. fmt keeps the function among its details;
// the Debian package pins the version it is read from.
//
// The text is laid out by copies of a fixed length, which the compiler makes
// a few moves: the digits stand right-aligned in the first 17 bytes of a
// buffer padded with zeros, so a copy that runs past the last digit copies
// zeros, which the trailing zeros of 123400 need anyway, and the length is
// then set by moving the end.
struct ShortestDigits {
  static constexpr int kWidest = 17;
  static constexpr std::size_t kCopy = 24;  // 21 digits of 1e20 and more, rounded up
  char buffer[2 * kCopy];
  int count = 0;
  // Digits before the decimal point: 3.2e-7 is "32" with -6, 1234.5 is
  // "12345" with 4.
  int point = 0;

  const char* first() const { return buffer + kWidest - count; }
};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 10^0 to 10^19, the largest a 64-bit integer holds.
constexpr auto kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// The number of decimal digits of n, 1 to 20 (17 at most for a
// significand): its bit length times log10(2) in fixed point gives it or
// one less.
// Setting the lowest bit gives 0 its one digit and changes no other length,
// the powers of ten from 10 on being even.
int decimalLength(std::uint64_t n) {
  n |= 1;
  int guess = (std::bit_width(n) * 1233) >> 12;
  return guess + (n >= kPowersOfTen[guess] ? 1 : 0);
}

// Writes the eight digits of n < 10^8, leading zeros included. n / 10^6 in
// fixed point with 48 fraction bits, rounded up, has the first two digits
// as its integer part; each product of the fraction by 100 gives the next
// two. The error of the rounding, n * 1.29 / 2^48 < 0.46e-6, grows a
// hundredfold a step and so stays below the true fraction's distance to the
// next integer, at least 10^-6, 10^-4, 10^-2 and 1 at the four steps.
void writeEightDigits(char* at, std::uint32_t n) {
  constexpr std::uint64_t kFraction = (std::uint64_t{1} << 48) - 1;
  std::uint64_t y = n * std::uint64_t{281474978};  // ceil(2^48 / 10^6) + 1
  std::memcpy(at, kDigitPairs + 2 * (y >> 48), 2);
  y = (y & kFraction) * 100;
  std::memcpy(at + 2, kDigitPairs + 2 * (y >> 48), 2);
  y = (y & kFraction) * 100;
  std::memcpy(at + 4, kDigitPairs + 2 * (y >> 48), 2);
  y = (y & kFraction) * 100;
  std::memcpy(at + 6, kDigitPairs + 2 * (y >> 48), 2);
}

ShortestDigits shortestDigits(double magnitude) {
  auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  const std::uint64_t n = decimal.significand;
  ShortestDigits d;
  std::memset(d.buffer, '0', sizeof d.buffer);
  const std::uint64_t high = n / 100'000'000;
  d.buffer[0] = static_cast<char>('0' + high / 100'000'000);
  writeEightDigits(d.buffer + 1, static_cast<std::uint32_t>(high % 100'000'000));
  writeEightDigits(d.buffer + 9, static_cast<std::uint32_t>(n % 100'000'000));
  d.count = decimalLength(n);
  d.point = decimal.exponent + d.count;
  return d;
}

// 1234.5, 0.00012 or 123400: the digits placed around the decimal point.
char* writeFixed(char* at, const ShortestDigits& d) {
  constexpr std::size_t kCopy = ShortestDigits::kCopy;
  if (d.point <= 0) {
    std::memcpy(at, "0.00000", 8);
    at += 2 - d.point;
    std::memcpy(at, d.first(), kCopy);
    return at + d.count;
  }
  std::memcpy(at, d.first(), kCopy);
  at += d.point;
  if (d.point >= d.count) return at;
  *at++ = '.';
  std::memcpy(at, d.first() + d.point, kCopy);
  return at + (d.count - d.point);
}

// 3.2e-7 or 1e+21: the exponent always signed, never zero-padded.
char* writeExponent(char* at, const ShortestDigits& d) {
  *at++ = d.first()[0];
  if (d.count > 1) {
    *at++ = '.';
    std::memcpy(at, d.first() + 1, ShortestDigits::kCopy);
    at += d.count - 1;
  }
  int exponent = d.point - 1;
  *at++ = 'e';
  *at++ = exponent < 0 ? '-' : '+';
  return std::to_chars(at, at + 3, exponent < 0 ? -exponent : exponent).ptr;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!appendASCIIEscape(out, c)) out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t n = utf8SequenceLength(s.substr(i));
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view sequence = s.substr(i, n);
    if (sequence == "\u2028" || sequence == "\u2029") {
      appendUnicodeEscape(out, sequence == "\u2028" ? 0x2028 : 0x2029);
    } else {
      out.append(sequence);
    }
    i += n;
  }
  out += '"';
}

char* writeJSONIntegerOfAnySize(char* at, std::int64_t v) {
  std::uint64_t n = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *at++ = '-';
    n = ~n + 1;  // the magnitude, INT64_MIN's included
  }
  char* const end = at + decimalLength(n);
  char* digit = end;
  // Two digits a step from the right, as the table of pairs holds them.
  while (n >= 100) {
    digit -= 2;
    std::memcpy(digit, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    std::memcpy(digit - 2, kDigitPairs + 2 * n, 2);
  } else {
    digit[-1] = static_cast<char>('0' + n);
  }
  return end;
}

void appendJSONInteger(std::string& out, std::int64_t v) {
  char text[1 + kIntegerRoom];
  out.append(text, writeJSONInteger(text, v));
}

// The longest texts are 25 bytes (a sign, "0.", five zeros and 17 digits;
// a sign, 17 digits, a point and "e-308"); the copies of writeFixed and
// writeExponent run up to 18 bytes past their ends, which kFloatRoom covers.
char* writeJSONFloat(char* at, double v) {
  // Zero of either sign is written "0", as JavaScript does.
  if (v == 0) {
    *at = '0';
    return at + 1;
  }
  if (v < 0) *at++ = '-';
  ShortestDigits d = shortestDigits(std::fabs(v));
  // Fixed notation from 1e-6 up to below 1e21, exponent notation outside.
  return d.point > -6 && d.point <= 21 ? writeFixed(at, d) : writeExponent(at, d);
}

bool appendJSONFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char text[kFloatRoom];
  out.append(text, writeJSONFloat(text, v));
  return true;
}

std::string unsupportedFloatError(double v) {
  std::string text = "json: unsupported value: ";
  if (std::isnan(v)) return text + "NaN";
  return text + (v > 0 ? "+Inf" : "-Inf");
}

void appendJSONSeconds(std::string& out, Duration d) {
  appendJSONFloat(out, static_cast<double>(d / kMillisecond) / 1000);
}

namespace {

// A writer used out of order is a fault of the program, not of its input:
// going on would only hand a broken text to whoever reads it.
[[noreturn]] void abortOnMisuse(const char* what) {
  std::fprintf(stderr, "внутренняя ошибка: JSON: %s\n", what);
  std::abort();
}

}  // namespace

JSONContainer::JSONContainer(std::string& out, JSONContainer* parent, char opening, char closing)
    : out_(out), parent_(parent), closing_(closing) {
  out_ += opening;
  if (parent_ != nullptr) parent_->childOpen_ = true;
}

void JSONContainer::close() {
  if (!open_) return;
  if (childOpen_) abortOnMisuse("closed while a value in it is still open");
  out_ += closing_;
  open_ = false;
  if (parent_ != nullptr) parent_->childOpen_ = false;
}

std::string& JSONContainer::beginValue() {
  if (!open_) abortOnMisuse("a value after the close");
  if (childOpen_) abortOnMisuse("a value while the one before is still open");
  if (!empty_) out_ += ',';
  empty_ = false;
  return out_;
}

std::string& JSONContainer::beginMember(std::string_view key) {
  beginValue();
  appendJSONString(out_, key);
  out_ += ':';
  return out_;
}

void JSONContainer::appendNumber(std::string& out, double v) {
  if (!appendJSONFloat(out, v)) out += "null";
}

JSONObject JSONObject::object(std::string_view key) {
  beginMember(key);
  return JSONObject(out_, this);
}

JSONArray JSONObject::array(std::string_view key) {
  beginMember(key);
  return JSONArray(out_, this);
}

JSONObject JSONArray::object() {
  beginValue();
  return JSONObject(out_, this);
}

JSONArray JSONArray::array() {
  beginValue();
  return JSONArray(out_, this);
}

}  // namespace emu

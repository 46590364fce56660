#include "lib/json.h"

#include <array>
#include <charconv>
#include <cmath>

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

// Length of the valid UTF-8 sequence at the start of s, or 0 when the first
// byte does not start one (stray continuation, overlong form, surrogate,
// beyond U+10FFFF, or cut short).
std::size_t validUTF8Length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto continuation = [&](std::size_t i) {
    return i < s.size() && (byte(i) & 0xc0) == 0x80;
  };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xc2 && b0 <= 0xdf) return continuation(1) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (b0 == 0xe0 && byte(1) < 0xa0) return 0;   // overlong
    if (b0 == 0xed && byte(1) >= 0xa0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (b0 == 0xf0 && byte(1) < 0x90) return 0;   // overlong
    if (b0 == 0xf4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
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

// Rewrites the exponent of to_chars' scientific form ("3.2e-07") into the
// JavaScript form ("3.2e-7", "1e+21").
void appendScientific(std::string& out, std::string_view text) {
  std::size_t e = text.find('e');
  out.append(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  out += exponent[0];  // to_chars always writes the sign
  exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
  out.append(exponent);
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
    std::size_t n = validUTF8Length(s.substr(i));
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

void appendJSONInteger(std::string& out, std::int64_t v) {
  std::array<char, 24> buf;
  auto result = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), result.ptr);
}

bool appendJSONFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  std::array<char, 64> buf;
  double magnitude = std::fabs(v);
  bool fixed = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  auto result = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                              fixed ? std::chars_format::fixed
                                    : std::chars_format::scientific);
  std::string_view text(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));
  if (fixed) {
    // Negative zero reads back as zero in JSON; JavaScript writes it "0".
    out.append(v == 0 ? std::string_view("0") : text);
  } else {
    appendScientific(out, text);
  }
  return true;
}

std::string unsupportedFloatError(double v) {
  std::string text = "json: unsupported value: ";
  if (std::isnan(v)) return text + "NaN";
  return text + (v > 0 ? "+Inf" : "-Inf");
}

}  // namespace emu

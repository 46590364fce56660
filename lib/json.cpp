#include "lib/json.h"

#include <array>
#include <charconv>
#include <cmath>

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

// The shortest round-trip digits of a finite, non-zero magnitude and its
// decimal exponent: 3.2e-07 gives "32" and -7.
struct ShortestDigits {
  std::array<char, 17> digits;
  std::size_t count = 0;
  int exponent = 0;
};

ShortestDigits shortestDigits(double magnitude) {
  std::array<char, 32> buf;
  auto result = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude,
                              std::chars_format::scientific);
  std::string_view text(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));
  std::size_t e = text.find('e');
  ShortestDigits d;
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits[d.count++] = c;
  }
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  d.exponent);
  return d;
}

// 1234.5, 0.00012 or 123400: the digits placed around the decimal point.
void appendFixed(std::string& out, const ShortestDigits& d) {
  std::string_view digits(d.digits.data(), d.count);
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(digits);
    return;
  }
  std::size_t whole = static_cast<std::size_t>(d.exponent) + 1;
  if (whole >= digits.size()) {
    out.append(digits);
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits.substr(0, whole));
    out += '.';
    out.append(digits.substr(whole));
  }
}

// 3.2e-7 or 1e+21: the exponent always signed, never zero-padded.
void appendExponent(std::string& out, const ShortestDigits& d) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits.data() + 1, d.count - 1);
  }
  out += d.exponent < 0 ? "e-" : "e+";
  out += std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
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

void appendJSONInteger(std::string& out, std::int64_t v) {
  std::array<char, 24> buf;
  auto result = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), result.ptr);
}

bool inShortestFixedRange(double v) {
  double magnitude = std::fabs(v);
  return magnitude >= 1e-6 && magnitude < 0x1p53;
}

void appendShortestFixed(std::string& out, double v) {
  // The longest is a sign, "0.", five zeros and 17 significant digits.
  std::array<char, 32> buf;
  auto result = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  out.append(buf.data(), result.ptr);
}

void appendShortestLaidOut(std::string& out, double v) {
  if (v < 0) out += '-';
  double magnitude = std::fabs(v);
  ShortestDigits d = shortestDigits(magnitude);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    appendFixed(out, d);
  } else {
    appendExponent(out, d);
  }
}

bool appendJSONFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // Zero of either sign is written "0", as JavaScript does.
  if (v == 0) {
    out += '0';
  } else if (inShortestFixedRange(v)) {
    appendShortestFixed(out, v);
  } else {
    appendShortestLaidOut(out, v);
  }
  return true;
}

std::string unsupportedFloatError(double v) {
  std::string text = "json: unsupported value: ";
  if (std::isnan(v)) return text + "NaN";
  return text + (v > 0 ? "+Inf" : "-Inf");
}

}  // namespace emu

#include "lib/duration.h"

#include <array>

namespace emu {

namespace {

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the leading digits of s as an integer. Returns false on overflow of
// the nanosecond range; `digits` tells how many characters were consumed.
bool leadingInt(std::string_view s, std::uint64_t& value, std::size_t& digits) {
  value = 0;
  digits = 0;
  for (; digits < s.size() && isDigit(s[digits]); ++digits) {
    if (value > kMaxMagnitude / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(s[digits] - '0');
    if (value > kMaxMagnitude) return false;
  }
  return true;
}

// Reads the leading fraction digits as value/scale. Digits beyond what the
// 64-bit accumulator can hold are consumed but no longer add precision.
void leadingFraction(std::string_view s, std::uint64_t& value, double& scale, std::size_t& digits) {
  value = 0;
  scale = 1;
  digits = 0;
  bool overflowed = false;
  for (; digits < s.size() && isDigit(s[digits]); ++digits) {
    if (overflowed) continue;
    if (value > (kMaxMagnitude - 1) / 10) {
      overflowed = true;
      continue;
    }
    std::uint64_t next = value * 10 + static_cast<std::uint64_t>(s[digits] - '0');
    if (next > kMaxMagnitude) {
      overflowed = true;
      continue;
    }
    value = next;
    scale *= 10;
  }
}

std::optional<std::uint64_t> unitNanoseconds(std::string_view unit) {
  struct Unit {
    std::string_view name;
    std::uint64_t ns;
  };
  static constexpr std::array<Unit, 8> kUnits{{
      {"ns", 1},
      {"us", 1000},
      {"\u00b5s", 1000},  // micro sign
      {"\u03bcs", 1000},  // Greek small letter mu
      {"ms", 1000 * 1000},
      {"s", 1000 * 1000 * 1000},
      {"m", 60ull * 1000 * 1000 * 1000},
      {"h", 3600ull * 1000 * 1000 * 1000},
  }};
  for (const Unit& u : kUnits) {
    if (u.name == unit) return u.ns;
  }
  return std::nullopt;
}

// One group "<number><unit>"; adds its nanoseconds to `total`.
bool parseGroup(std::string_view& s, std::uint64_t& total) {
  if (!(isDigit(s[0]) || s[0] == '.')) return false;

  std::uint64_t whole;
  std::size_t wholeDigits;
  if (!leadingInt(s, whole, wholeDigits)) return false;
  s.remove_prefix(wholeDigits);

  std::uint64_t frac = 0;
  double scale = 1;
  std::size_t fracDigits = 0;
  bool point = !s.empty() && s[0] == '.';
  if (point) {
    s.remove_prefix(1);
    leadingFraction(s, frac, scale, fracDigits);
    s.remove_prefix(fracDigits);
  }
  if (wholeDigits == 0 && fracDigits == 0) return false;

  std::size_t unitLength = 0;
  while (unitLength < s.size() && s[unitLength] != '.' && !isDigit(s[unitLength])) {
    ++unitLength;
  }
  if (unitLength == 0) return false;
  std::optional<std::uint64_t> unit = unitNanoseconds(s.substr(0, unitLength));
  if (!unit) return false;
  s.remove_prefix(unitLength);

  if (whole > kMaxMagnitude / *unit) return false;
  std::uint64_t value = whole * *unit;
  if (frac > 0) {
    value += static_cast<std::uint64_t>(static_cast<double>(frac) *
                                        (static_cast<double>(*unit) / scale));
    if (value > kMaxMagnitude) return false;
  }
  if (value > kMaxMagnitude - total) return false;
  total += value;
  return true;
}

}  // namespace

std::optional<Duration> parseDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!parseGroup(s, total)) return std::nullopt;
  }
  if (negative) return static_cast<Duration>(0 - total);
  if (total > kMaxMagnitude - 1) return std::nullopt;
  return static_cast<Duration>(total);
}

namespace {

// Writes v's low `precision` decimal digits backwards into buf before `w` as a
// fraction without trailing zeros (and without the point when all are zero).
// Returns the new write position and v with those digits removed.
std::size_t writeFraction(char* buf, std::size_t w, std::uint64_t& v, int precision) {
  bool printing = false;
  for (int i = 0; i < precision; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    printing = printing || digit != '0';
    if (printing) buf[--w] = digit;
    v /= 10;
  }
  if (printing) buf[--w] = '.';
  return w;
}

std::size_t writeInteger(char* buf, std::size_t w, std::uint64_t v) {
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return w;
}

std::size_t writeLiteral(char* buf, std::size_t w, std::string_view text) {
  w -= text.size();
  text.copy(buf + w, text.size());
  return w;
}

// The text of a magnitude of `seconds` and `nanos` (below a second), with a
// minus before it when `negative`. Splitting off the whole seconds lets the
// same text serve nanosecond counts and second counts beyond their range.
std::string writeDuration(bool negative, std::uint64_t seconds, std::uint64_t nanos) {
  std::array<char, 48> buf;
  std::size_t w = buf.size();
  if (seconds == 0 && nanos == 0) return "0s";
  if (seconds == 0) {
    int precision;
    if (nanos < static_cast<std::uint64_t>(kMicrosecond)) {
      w = writeLiteral(buf.data(), w, "ns");
      precision = 0;
    } else if (nanos < static_cast<std::uint64_t>(kMillisecond)) {
      w = writeLiteral(buf.data(), w, "\u00b5s");
      precision = 3;
    } else {
      w = writeLiteral(buf.data(), w, "ms");
      precision = 6;
    }
    w = writeFraction(buf.data(), w, nanos, precision);
    w = writeInteger(buf.data(), w, nanos);
  } else {
    w = writeLiteral(buf.data(), w, "s");
    w = writeFraction(buf.data(), w, nanos, 9);
    w = writeInteger(buf.data(), w, seconds % 60);
    seconds /= 60;
    if (seconds > 0) {
      w = writeLiteral(buf.data(), w, "m");
      w = writeInteger(buf.data(), w, seconds % 60);
      seconds /= 60;
      if (seconds > 0) {
        w = writeLiteral(buf.data(), w, "h");
        w = writeInteger(buf.data(), w, seconds);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf.data() + w, buf.size() - w);
}

// |v| without overflow at the int64 minimum.
std::uint64_t magnitude(std::int64_t v) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  return v < 0 ? 0 - u : u;
}

std::string writeNanoseconds(bool negative, std::uint64_t ns) {
  constexpr std::uint64_t kPerSecond = static_cast<std::uint64_t>(kSecond);
  return writeDuration(negative, ns / kPerSecond, ns % kPerSecond);
}

}  // namespace

std::string formatDuration(Duration d) { return writeNanoseconds(d < 0, magnitude(d)); }

std::string formatDuration(Duration d, Duration resolution) {
  std::uint64_t step = static_cast<std::uint64_t>(resolution);
  std::uint64_t u = magnitude(d);
  // Half a step or more rounds away from zero. The rounded magnitude may
  // pass the int64 range, never the uint64 one, and the text has no limit.
  std::uint64_t steps = u / step;
  if (u % step >= step - u % step) ++steps;
  return writeNanoseconds(d < 0, steps * step);
}

std::string formatBriefDuration(Duration d) {
  return formatDuration(d, d < kSecond && d > -kSecond ? kMillisecond : 100 * kMillisecond);
}

std::string formatSeconds(std::int64_t seconds) {
  return writeDuration(seconds < 0, magnitude(seconds), 0);
}

}  // namespace emu

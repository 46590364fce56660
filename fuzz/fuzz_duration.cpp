// parseDuration on arbitrary text never misbehaves, and what it accepts
// survives the trip through the text form the log and the usage show:
// formatDuration of a parsed value parses back to the same value. The first
// eight bytes, read as a nanosecond count, make the same trip from the other
// end, so every int64 value is in reach. The next eight, as a resolution,
// check the rounded form: it reads back as the nearest multiple of it. The
// first eight again, as seconds, check the whole-seconds form.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/property.h"
#include "lib/duration.h"

using emu::Duration;
using fuzzcheck::require;

namespace {

void requireTextFormReadsBack(Duration d) {
  require(emu::parseDuration(emu::formatDuration(d)) == d,
          "formatDuration's text parses back to the same value");
}

// |a - b| of two int64 without overflow.
std::uint64_t distance(Duration a, Duration b) {
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

void requireRoundedFormIsTheNearestMultiple(Duration d, Duration resolution) {
  if (resolution <= 0) return;
  std::optional<Duration> back = emu::parseDuration(emu::formatDuration(d, resolution));
  // A multiple past the int64 ends has a text, but no value to read back.
  if (!back) return;
  std::uint64_t step = static_cast<std::uint64_t>(resolution);
  require(distance(*back, 0) % step == 0, "the rounded form is a multiple of the resolution");
  require(distance(*back, d) <= step / 2, "the rounded form is within half a step");
  require((*back < 0) == (d < 0) || *back == 0, "rounding keeps the sign");
}

void requireWholeSecondsMatchTheNanosecondForm(std::int64_t seconds) {
  std::string text = emu::formatSeconds(seconds);
  Duration ns;
  if (!__builtin_mul_overflow(seconds, emu::kSecond, &ns)) {
    require(text == emu::formatDuration(ns), "whole seconds read as the same nanoseconds");
  } else {
    require(text.size() > 1 && text.back() == 's', "seconds beyond the range still have a text");
  }
}

bool startsWithSign(std::string_view text) {
  return !text.empty() && (text[0] == '-' || text[0] == '+');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<Duration> parsed = emu::parseDuration(text)) {
    requireTextFormReadsBack(*parsed);
    if (!startsWithSign(text)) {
      require(emu::parseDuration("-" + std::string(text)) == 0 - *parsed,
              "a leading minus negates the value");
    }
  }

  if (size >= sizeof(Duration)) {
    Duration raw;
    std::memcpy(&raw, data, sizeof raw);
    requireTextFormReadsBack(raw);
    requireWholeSecondsMatchTheNanosecondForm(raw);
    if (size >= 2 * sizeof(Duration)) {
      Duration resolution;
      std::memcpy(&resolution, data + sizeof raw, sizeof resolution);
      requireRoundedFormIsTheNearestMultiple(raw, resolution);
    }
  }
  return 0;
}

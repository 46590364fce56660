// Durations as signed 64-bit nanosecond counts, with the text syntax users
// type for -interval ("1m30s", "500ms", "1.5h") and the one text form both
// programs write them in: the log, the usage text and every text of the
// watcher.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emu {

using Duration = std::int64_t;  // nanoseconds

constexpr Duration kNanosecond = 1;
constexpr Duration kMicrosecond = 1000 * kNanosecond;
constexpr Duration kMillisecond = 1000 * kMicrosecond;
constexpr Duration kSecond = 1000 * kMillisecond;
constexpr Duration kMinute = 60 * kSecond;
constexpr Duration kHour = 60 * kMinute;

// Parses an optional sign followed by "0" or by one or more groups of a
// decimal number and a unit (ns, us, µs, μs, ms, s, m, h); the groups add up.
// Returns nothing for any other text, and for values beyond the int64 range.
std::optional<Duration> parseDuration(std::string_view text);

// The one text form of a duration, exact to the nanosecond: "0s", "999ns",
// "1.5µs", "500ms", "1m30s", "1h0m0s", "-2h45m0.5s". It parses back to d.
std::string formatDuration(Duration d);

// The same form of d rounded to a multiple of `resolution` (> 0), half a
// step away from zero: formatDuration(1234567, kMillisecond) is "1ms".
std::string formatDuration(Duration d, Duration resolution);

// The same form to the millisecond below a second and to the tenth of a
// second above it, for texts people read: "300ms", "3.2s", "1m5.5s".
std::string formatBriefDuration(Duration d);

// The same form of a whole number of seconds, any int64 of them, so that a
// count of seconds beyond the nanosecond range still reads as a duration:
// "-14s", "1m10s", "-490896h0m0s".
std::string formatSeconds(std::int64_t seconds);

}  // namespace emu

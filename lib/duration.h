// Durations as signed 64-bit nanosecond counts, with the text syntax users
// type for -interval ("1m30s", "500ms", "1.5h") and the text form the log and
// the usage text show.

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

// "0s", "999ns", "1.5µs", "500ms", "1m30s", "1h0m0s", "-2h45m0.5s".
std::string formatDuration(Duration d);

}  // namespace emu

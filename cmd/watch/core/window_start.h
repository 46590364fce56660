// Where a window judged from the stream begins (-from): a time of the
// stream's past, so that a run that is over, or one the watcher started
// after, is judged as a live watcher would have judged it, on the times the
// server stored its records at.
//
// The text is one of:
// - an RFC 3339 time, "2027-01-03T19:00:00Z" or "2027-01-03T22:00:00.5+03:00"
//   (T or a blank between date and time, Z or an offset at the end);
// - a duration ago, as -for takes it: "5m", "1h30m";
// - "start": the first record the stream still keeps.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/duration.h"

namespace emu {

struct WindowStart {
  enum class Kind { kAt, kAgo, kStreamStart };
  Kind kind = Kind::kAt;
  Duration wall = 0;  // kAt: nanoseconds since the epoch
  Duration ago = 0;   // kAgo
};

// The start the text names, or nothing with why in `why`.
std::optional<WindowStart> parseWindowStart(std::string_view text, std::string& why);

// The wall time it names, now and with the stream's first stored record at
// `firstStored`.
Duration windowStartWall(const WindowStart& start, Duration nowWall, Duration firstStored);

// An RFC 3339 time as nanoseconds since the epoch, or nothing.
std::optional<Duration> parseRFC3339(std::string_view text);

}  // namespace emu

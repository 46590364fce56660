/*
 * Turns the text that names a window's start into a WindowStart, and a WindowStart into a wall
 * time in nanoseconds since the epoch. parseWindowStart tries the word start, then parseRFC3339,
 * then parseDuration, and writes `why` only when it returns nothing. The RFC 3339 reader is a
 * chain of small helpers sharing one cursor, `at`: each consumes its piece or returns false, which
 * ends the parse. windowStartWall comes second, once the present time and the first stored
 * record's time are at hand.
 */
#include "cmd/watch/core/window_start.h"

#include <chrono>

namespace emu {

namespace {

// Reads exactly `width` digits at `at`, moving past them.
bool digits(std::string_view text, std::size_t& at, std::size_t width, int& value) {
  // Checked before any character is read, so a short text fails here with `at` unmoved.
  if (at + width > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += width;
  return true;
}

// Takes one character if it is among those in `any`: "Tt " accepts either letter or a blank.
bool expect(std::string_view text, std::size_t& at, std::string_view any) {
  if (at >= text.size() || any.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

// ".5", ".123456789": a fraction of a second, to the nanosecond.
bool fraction(std::string_view text, std::size_t& at, Duration& nanos) {
  nanos = 0;
  if (at >= text.size() || text[at] != '.') return true;
  ++at;
  Duration scale = kSecond;
  std::size_t first = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // The first digit is worth 100,000,000 ns and the ninth 1; from the tenth on the scale is 0,
    // so further digits are read but add nothing.
    scale /= 10;
    nanos += (text[at] - '0') * scale;
    ++at;
  }
  return at > first;
}

// "Z" or "+03:00": how far the local time is ahead of UTC.
bool offset(std::string_view text, std::size_t& at, Duration& ahead) {
  if (expect(text, at, "Zz")) {
    ahead = 0;
    return true;
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
  int sign = text[at] == '-' ? -1 : 1;
  ++at;
  int hours = 0;
  int minutes = 0;
  if (!digits(text, at, 2, hours) || !expect(text, at, ":") || !digits(text, at, 2, minutes) ||
      hours > 23 || minutes > 59) {
    return false;
  }
  // The sign covers the minutes too: "-04:30" is minus 4 h 30 min.
  ahead = sign * (hours * kHour + minutes * kMinute);
  return true;
}

}  // namespace

std::optional<Duration> parseRFC3339(std::string_view text) {
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Duration nanos = 0;
  Duration ahead = 0;
  bool read = digits(text, at, 4, year) && expect(text, at, "-") && digits(text, at, 2, month) &&
              expect(text, at, "-") && digits(text, at, 2, day) && expect(text, at, "Tt ") &&
              digits(text, at, 2, hour) && expect(text, at, ":") && digits(text, at, 2, minute) &&
              expect(text, at, ":") && digits(text, at, 2, second) && fraction(text, at, nanos) &&
              offset(text, at, ahead) && at == text.size();
  if (!read || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  using namespace std::chrono;
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days the month lacks, such as 30 February.
  if (!date.ok()) return std::nullopt;
  // A leap second is the last moment of its minute's 59th.
  Duration seconds = sys_days(date).time_since_epoch().count() * 86400LL + hour * 3600LL +
                     minute * 60LL + std::min(second, 59);
  // Local time less its lead is UTC: 22:00 at +03:00 becomes 19:00.
  return seconds * kSecond + nanos - ahead;
}

std::optional<WindowStart> parseWindowStart(std::string_view text, std::string& why) {
  if (text == "start") return WindowStart{WindowStart::Kind::kStreamStart, 0, 0};
  if (std::optional<Duration> at = parseRFC3339(text)) {
    return WindowStart{WindowStart::Kind::kAt, *at, 0};
  }
  if (std::optional<Duration> ago = parseDuration(text)) {
    // Zero passes and means now.
    if (*ago < 0) {
      why = "время назад не бывает отрицательным";
      return std::nullopt;
    }
    return WindowStart{WindowStart::Kind::kAgo, 0, *ago};
  }
  why = "должно быть время RFC 3339 (2027-01-03T19:00:00Z), сколько назад (5m) или start";
  return std::nullopt;
}

Duration windowStartWall(const WindowStart& start, Duration nowWall, Duration firstStored) {
  switch (start.kind) {
    case WindowStart::Kind::kAt: return start.wall;
    case WindowStart::Kind::kAgo: return nowWall - start.ago;
    case WindowStart::Kind::kStreamStart: return firstStored;
  }
  // Reached only by a value outside the enum's three kinds.
  return nowWall;
}

}  // namespace emu

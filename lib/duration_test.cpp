/*
 * Checks the reading and writing of durations against tables, with one row for each input and its
 * expected result. A loop runs the rows and streams the input into the failure message, so a
 * failing row can be found without a debugger. Accepted and refused texts come first, then the
 * exact, rounded, brief and whole-second forms. The last test joins the two directions by parsing
 * what was formatted. Both ends of int64 recur because the minimum has a magnitude one above the
 * maximum, which breaks code that negates carelessly.
 */
#include "lib/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace emu {
namespace {

// Groups add up and a fraction may stand in a group: "1m30.5s" is 60s plus 30.5s, that is 90s and
// 500ms. The longest row adds up to exactly the int64 maximum: 2562047h47m is 9223372020s, and
// 16.854775807s more gives 9223372036.854775807s. The minimum must be accepted too, although its
// magnitude does not fit a positive int64.
TEST(ParseDuration, AcceptsTheDocumentedSyntax) {
  struct Case {
    const char* text;
    Duration want;
  };
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"5s", 5 * kSecond},
      {"+5s", 5 * kSecond},
      {"-5s", -5 * kSecond},
      {"90s", 90 * kSecond},
      {"1m30s", 90 * kSecond},
      {"1h30m", 90 * kMinute},
      {"1.5h", 90 * kMinute},
      {"1m30.5s", 90 * kSecond + 500 * kMillisecond},
      {"500ms", 500 * kMillisecond},
      {".5s", 500 * kMillisecond},
      {"5.s", 5 * kSecond},
      {"1ns", 1},
      {"1us", kMicrosecond},
      {"1\u00b5s", kMicrosecond},
      {"1\u03bcs", kMicrosecond},
      {"1.5\u00b5s", 1500},
      {"0s", 0},
      {"1h1m1s1ms1us1ns", kHour + kMinute + kSecond + kMillisecond + kMicrosecond + 1},
      {"10s10s", 20 * kSecond},
      {"0.000000001s", 1},
      {"0.0000000015s", 1},  // digits past the nanosecond are dropped
      {"9223372036854775807ns", std::numeric_limits<Duration>::max()},
      {"-9223372036854775808ns", std::numeric_limits<Duration>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<Duration>::max()},
  };
  for (const Case& c : cases) {
    std::optional<Duration> got = parseDuration(c.text);
    // Ends the test on a refused text, since the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The long numbers overflow at different points. "2562048h" is too large only once multiplied by
// its unit, and "9223372036854775807ns1ns" only when the groups are added. Two groups of
// 9223372036854775808ns add up to 2^64, which would wrap to zero in an unsigned 64-bit sum and
// then look valid. The last number does not fit 64 bits even before its unit is applied.
TEST(ParseDuration, RefusesEverythingElse) {
  const char* cases[] = {
      "",
      "5",
      "-",
      "+",
      "s",
      ".s",
      "5sec",
      "1d",
      "5 s",
      " 5s",
      "5s ",
      "1m30",
      "--5s",
      "5S",
      "1.2.3s",
      "0x10s",
      "\u00b5s",
      "1\u00b5",
      "9223372036854775808ns",
      "2562048h",
      "9223372036854775807ns1ns",
      "-9223372036854775809ns",
      "9223372036854775808ns9223372036854775808ns",
      "99999999999999999999s",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parseDuration(text).has_value()) << text;
  }
}

// Below a second one unit is used, with a fraction if needed. From a minute up, the smaller units
// stay even when they are zero, so an hour is "1h0m0s" and not "1h".
TEST(FormatDuration, WritesTheShortUnitForm) {
  struct Case {
    Duration d;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {kMicrosecond, "1\u00b5s"},
      {1500, "1.5\u00b5s"},
      {500 * kMillisecond, "500ms"},
      {1500 * kMicrosecond, "1.5ms"},
      {5 * kSecond, "5s"},
      {1500 * kMillisecond, "1.5s"},
      {90 * kSecond, "1m30s"},
      {kMinute, "1m0s"},
      {kHour, "1h0m0s"},
      {2 * kHour + 45 * kMinute + 500 * kMillisecond, "2h45m0.5s"},
      {100 * kHour, "100h0m0s"},
      {kSecond + 1, "1.000000001s"},
      {-5 * kSecond, "-5s"},
      {-1500, "-1.5\u00b5s"},
      {std::numeric_limits<Duration>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<Duration>::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d;
}

// Rounding has to come before the split into units: 59950ms is half a step short of 60s, and must
// carry into "1m0s" and not end as "60s". With a step of 7s, 10s is 3s past 7s and falls back,
// while 11s is 4s past it and goes on to 14s. The maximum rounded to hours gives 2562048h, which
// no Duration can hold, so the result must not pass through one.
TEST(FormatDuration, RoundsToTheResolutionHalfAwayFromZero) {
  struct Case {
    Duration d;
    Duration resolution;
    const char* want;
  };
  const Case cases[] = {
      {0, kMillisecond, "0s"},
      {499 * kMicrosecond, kMillisecond, "0s"},  // below half a step is nothing
      {500 * kMicrosecond, kMillisecond, "1ms"},
      {-500 * kMicrosecond, kMillisecond, "-1ms"},
      {-499 * kMicrosecond, kMillisecond, "0s"},
      {1234567, kMillisecond, "1ms"},
      {999500 * kMicrosecond, kMillisecond, "1s"},
      {12345678901, kMillisecond, "12.346s"},
      {72 * kSecond + 400 * kMillisecond, kSecond, "1m12s"},
      {59949 * kMillisecond, 100 * kMillisecond, "59.9s"},
      {59950 * kMillisecond, 100 * kMillisecond, "1m0s"},
      {-59950 * kMillisecond, 100 * kMillisecond, "-1m0s"},
      {kHour - 1, kSecond, "1h0m0s"},
      {7 * kSecond, 7 * kSecond, "7s"},  // any step, not only powers of ten
      {10 * kSecond, 7 * kSecond, "7s"},
      {11 * kSecond, 7 * kSecond, "14s"},
      {kSecond + 1, 1, "1.000000001s"},  // a step of 1ns is the exact form
      // Rounding past the int64 ends needs no value beyond them.
      {std::numeric_limits<Duration>::max(), kHour, "2562048h0m0s"},
      {std::numeric_limits<Duration>::min(), kHour, "-2562048h0m0s"},
      {std::numeric_limits<Duration>::max(), std::numeric_limits<Duration>::max(),
       "2562047h47m16.854775807s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatDuration(c.d, c.resolution), c.want) << c.d << " to " << c.resolution;
  }
}

// The step changes at one second: 999ms keeps its milliseconds, while 1.049s is already rounded to
// tenths and reads "1s". A negative value mirrors the positive one, so -3.25s gives "-3.3s".
TEST(FormatBriefDuration, MillisecondsBelowASecondTenthsAbove) {
  struct Case {
    Duration d;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {400 * kMicrosecond, "0s"},
      {600 * kMicrosecond, "1ms"},
      {300 * kMillisecond + 400 * kMicrosecond, "300ms"},
      {999 * kMillisecond, "999ms"},
      {999 * kMillisecond + 500 * kMicrosecond, "1s"},  // a whole second, not "1000ms"
      {kSecond, "1s"},
      {kSecond + 49 * kMillisecond, "1s"},
      {3249 * kMillisecond, "3.2s"},
      {3250 * kMillisecond, "3.3s"},
      {59949 * kMillisecond, "59.9s"},
      {59950 * kMillisecond, "1m0s"},
      {kMinute, "1m0s"},
      {65 * kSecond + 520 * kMillisecond, "1m5.5s"},
      {70 * kSecond + 500 * kMillisecond, "1m10.5s"},
      {kHour + 30 * kMillisecond, "1h0m0s"},
      {26 * kHour + 3 * kMinute + 4 * kSecond + 560 * kMillisecond, "26h3m4.6s"},
      {-14 * kSecond, "-14s"},
      {-300 * kMillisecond - 400 * kMicrosecond, "-300ms"},
      {-3250 * kMillisecond, "-3.3s"},
      {std::numeric_limits<Duration>::max(), "2562047h47m16.9s"},
      {std::numeric_limits<Duration>::min(), "-2562047h47m16.9s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBriefDuration(c.d), c.want) << c.d;
}

// Multiplying the ends of int64 by kSecond would overflow, so these rows hold only if the seconds
// are split into hours and minutes directly.
TEST(FormatSeconds, WritesWholeSecondsInTheSameForm) {
  struct Case {
    std::int64_t seconds;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {10, "10s"},
      {-14, "-14s"},
      {59, "59s"},
      {60, "1m0s"},
      {70, "1m10s"},
      {3600, "1h0m0s"},
      {-1767225600, "-490896h0m0s"},
      // Beyond what a nanosecond count can hold.
      {std::numeric_limits<std::int64_t>::max(), "2562047788015215h30m7s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047788015215h30m8s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSeconds(c.seconds), c.want) << c.seconds;
  // Where both forms can express the value they must agree. 9223372036 is the largest whole number
  // of seconds that still fits once multiplied by kSecond.
  for (std::int64_t s : {std::int64_t{1}, std::int64_t{-59}, std::int64_t{61}, std::int64_t{86399},
                         std::int64_t{9223372036}}) {
    EXPECT_EQ(formatSeconds(s), formatDuration(s * kSecond)) << s;
  }
}

// Values with a lone nanosecond beside a large unit, such as kHour + 1, show that no digit is lost
// on the way out or back.
TEST(FormatDuration, TextParsesBackToTheSameValue) {
  const Duration values[] = {0,
                             1,
                             999,
                             1001,
                             123456789,
                             5 * kSecond,
                             90 * kSecond,
                             kHour + 1,
                             -kHour - 7,
                             std::numeric_limits<Duration>::max(),
                             std::numeric_limits<Duration>::min()};
  for (Duration d : values) {
    std::optional<Duration> back = parseDuration(formatDuration(d));
    ASSERT_TRUE(back.has_value()) << formatDuration(d);
    EXPECT_EQ(*back, d) << formatDuration(d);
  }
}

}  // namespace
}  // namespace emu

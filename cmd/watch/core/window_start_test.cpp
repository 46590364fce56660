/*
 * Checks the parsers and windowStartWall against fixed times, with no clock read. Accepted texts
 * must give an exact nanosecond count and refused ones no value; parseWindowStart must also leave
 * a reason in `why` when it refuses.
 */
#include "cmd/watch/core/window_start.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

// 2027-01-03T19:00:00Z, by `date -u -d 2027-01-03T19:00:00Z +%s`.
constexpr Duration kSevenPM = 1799002800LL * kSecond;

TEST(WindowStart, ReadsRFC3339TimesToTheNanosecondInAnyOffset) {
  struct Case {
    std::string text;
    Duration wall;
  };
  // 22:00 at +03:00 and 14:30 at -04:30 are both 19:00 UTC, so a sign taken the wrong way shows as
  // a shift of hours. The 2028 case needs the leap year rule.
  const Case cases[] = {
      {"2027-01-03T19:00:00Z", kSevenPM},
      {"2027-01-03t19:00:00z", kSevenPM},
      {"2027-01-03 19:00:00Z", kSevenPM},
      {"2027-01-03T22:00:00+03:00", kSevenPM},
      {"2027-01-03T14:30:00-04:30", kSevenPM},
      {"2027-01-03T19:00:00.5Z", kSevenPM + 500 * kMillisecond},
      {"2027-01-03T19:00:00.000000001Z", kSevenPM + 1},
      {"1970-01-01T00:00:00Z", 0},
      {"2028-02-29T00:00:00Z", 1835395200LL * kSecond},
  };
  for (const Case& c : cases) {
    std::optional<Duration> at = parseRFC3339(c.text);
    ASSERT_TRUE(at.has_value()) << c.text;
    EXPECT_EQ(*at, c.wall) << c.text;
  }
}

TEST(WindowStart, RefusesTimesThatAreNoRFC3339) {
  // 30 February reads well as digits and falls only at the calendar check.
  for (const char* text :
       {"2027-01-03T19:00:00", "2027-01-03", "2027-1-03T19:00:00Z", "2027-01-03T19:00Z",
        "2027-02-30T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-03T24:00:00Z",
        "2027-01-03T19:00:00.Z", "2027-01-03T19:00:00+3:00", "2027-01-03T19:00:00Z trailing",
        "2027-01-03T19:61:00Z", ""}) {
    EXPECT_FALSE(parseRFC3339(text).has_value()) << text;
  }
}

TEST(WindowStart, NamesATimeADurationAgoOrTheStreamsFirstRecord) {
  std::string why;
  // An hour to either side of kSevenPM, so the three kinds give three different answers: 19:00,
  // 19:55 and 18:00.
  constexpr Duration kNow = kSevenPM + kHour;
  constexpr Duration kFirst = kSevenPM - kHour;
  std::optional<WindowStart> at = parseWindowStart("2027-01-03T19:00:00Z", why);
  std::optional<WindowStart> ago = parseWindowStart("5m", why);
  std::optional<WindowStart> start = parseWindowStart("start", why);
  ASSERT_TRUE(at && ago && start) << why;
  EXPECT_EQ(windowStartWall(*at, kNow, kFirst), kSevenPM);
  EXPECT_EQ(windowStartWall(*ago, kNow, kFirst), kNow - 5 * kMinute);
  EXPECT_EQ(windowStartWall(*start, kNow, kFirst), kFirst);
}

TEST(WindowStart, SaysWhatItTakesForAnythingElse) {
  for (const char* text : {"yesterday", "-5m", "", "Start"}) {
    // Fresh for each text, so a reason left by an earlier one cannot pass for this one's.
    std::string why;
    EXPECT_FALSE(parseWindowStart(text, why).has_value()) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

}  // namespace
}  // namespace emu

#include "lib/logger.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

std::tm at(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(LogLine, StampsDateAndTimeAndEndsWithOneNewline) {
  struct Case {
    std::tm when;
    std::string_view message;
    std::string_view want;
  };
  const Case cases[] = {
      {at(2026, 1, 2, 3, 4, 5), "[emulator] остановлен", "2026/01/02 03:04:05 [emulator] остановлен\n"},
      {at(2026, 12, 31, 23, 59, 59), "done\n", "2026/12/31 23:59:59 done\n"},
      {at(999, 1, 1, 0, 0, 0), "", "0999/01/01 00:00:00 \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatLogLine(c.when, c.message), c.want);
}

TEST(LogLine, StampOfEachSecondIsItsOwnLocalTime) {
  // Repeats, a step back and a jump of half a year (across a change of
  // daylight saving time where the local zone has one) must each give the
  // stamp of their own second.
  const std::time_t start = 1767225600;
  const std::time_t times[] = {start,     start,           start + 1,
                               start + 1, start,           start + 86400 * 182,
                               start + 59, start + 86400 * 182 + 1};
  for (std::time_t t : times) {
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(std::string(logStampAt(t)) + "\n", formatLogLine(local, "")) << t;
  }
}

}  // namespace
}  // namespace emu

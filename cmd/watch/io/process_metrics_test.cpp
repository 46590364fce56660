/*
 * Checks the parsing on fixed texts and clock pairs, whose expected figures can be worked out by
 * hand, then the live reading on the system the test runs on. The live figures differ from run to
 * run, so they are held against the kernel's own boot time, the wall clock and one another. The
 * boot time comparison is skipped where /proc/stat gives no btime.
 */
#include "cmd/watch/io/process_metrics.h"

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace emu {
namespace {

TEST(ProcessMetrics, ReadsTheFieldsAfterACommandNameWithSpacesAndParentheses) {
  // utime 250, stime 150 ticks; started 12,000 ticks after boot; 8 MiB
  // virtual, 300 pages resident.
  const char* stat =
      "4242 (emu (watch) x) S 1 4242 4242 0 -1 4194560 1000 0 0 0 250 150 0 0 20 0 5 0 12000 "
      "8388608 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  // At 100 ticks a second, (250 + 150) / 100 is 4 seconds of processor time, and 12000 / 100 puts
  // the start 120 seconds after boot.
  ProcUnits units{100, 4096, 1767225600};
  ProcessMetrics m;
  ASSERT_TRUE(parseProcStat(stat, units, m));
  EXPECT_DOUBLE_EQ(m.cpuSeconds, 4);
  EXPECT_DOUBLE_EQ(m.startTime, 1767225600 + 120);
  EXPECT_DOUBLE_EQ(m.virtualBytes, 8388608);
  EXPECT_DOUBLE_EQ(m.residentBytes, 300 * 4096);
}

TEST(ProcessMetrics, RefusesAStatLineCutShortOrWithoutItsName) {
  ProcessMetrics m;
  // Twelve words follow the name here, so utime, the twelfth, is found and stime is missing.
  EXPECT_FALSE(parseProcStat("4242 (emu) S 1 4242 4242 0 -1 4194560 1000 0 0 0 250", {}, m));
  // With no ')' the line is refused before any field is looked for.
  EXPECT_FALSE(parseProcStat("4242 emu S 1 2 3", {}, m));
  EXPECT_FALSE(parseProcStat("", {}, m));
}

TEST(ProcessMetrics, TakesTheBootTimeAsTheWallClockLessTheTimeSinceBootRoundedDown) {
  struct Case {
    timespec wall, sinceBoot;
    double bootTime;
  };
  // The third and fourth cases borrow a second, the fourth for want of a single nanosecond; the
  // last, with equal fractions, must not.
  const Case cases[] = {
      {{1767225720, 0}, {120, 0}, 1767225600},
      {{1767225720, 900'000'000}, {120, 100'000'000}, 1767225600},
      {{1767225720, 300'000'000}, {120, 500'000'000}, 1767225599},
      {{1767225720, 499'999'999}, {120, 500'000'000}, 1767225599},
      {{1767225720, 500'000'000}, {120, 500'000'000}, 1767225600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bootTimeOf(c.wall, c.sinceBoot), c.bootTime)
        << c.wall.tv_sec << "." << c.wall.tv_nsec << " less " << c.sinceBoot.tv_sec << "."
        << c.sinceBoot.tv_nsec;
  }
}

// btime of /proc/stat: the boot time as the kernel tells it, where it can
// be read.
std::optional<double> kernelBootTime() {
  std::ifstream in("/proc/stat");
  std::string name;
  double value = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    // A line whose second word is no number fails the extraction and is passed over; each line has
    // its own stream, so the failure does not carry on to the next.
    if (words >> name >> value && name == "btime") return value;
  }
  return std::nullopt;
}

TEST(ProcessMetrics, BootTimeOfTheClocksIsTheKernelsOwn) {
  std::optional<double> btime = kernelBootTime();
  if (!btime) GTEST_SKIP() << "no btime in /proc/stat here";
  EXPECT_EQ(bootTimeNow(), *btime);
}

TEST(ProcessMetrics, ReadsTheSoftLimitOfOpenFiles) {
  const char* limits =
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max processes             63389                63389                processes \n"
      "Max open files            1024                 524288               files     \n";
  EXPECT_EQ(parseMaxOpenFiles(limits), 1024);
  // The word "unlimited" gives none, not zero.
  EXPECT_EQ(parseMaxOpenFiles("Max open files            unlimited            unlimited            "
                              "files     \n"),
            std::nullopt);
  EXPECT_EQ(parseMaxOpenFiles("Max processes 5\n"), std::nullopt);
}

TEST(ProcessMetrics, OfThisProcessAreSane) {
  std::optional<ProcessMetrics> m = readProcessMetrics();
  ASSERT_TRUE(m.has_value());
  double now = static_cast<double>(std::time(nullptr));
  EXPECT_LE(m->startTime, now + 1);
  EXPECT_GT(m->startTime, now - 24 * 3600) << "a test process started within the day";
  EXPECT_GT(m->residentBytes, 0);
  EXPECT_GE(m->virtualBytes, m->residentBytes);
  // The descriptor opened to list the directory is itself among those counted.
  EXPECT_GE(m->openFds, 3);
  ASSERT_TRUE(m->maxFds.has_value());
  EXPECT_GE(*m->maxFds, m->openFds);
}

}  // namespace
}  // namespace emu

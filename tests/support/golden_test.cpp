/*
 * Checks the golden-file helper on texts small enough to work out by hand. A table of cases holds
 * whole reports of describeDifference, and a second test covers the shortening of long lines. The
 * last test takes one file through missing, written, compared and rewritten, where each step
 * relies on what the one before left on disk.
 */
#include "tests/support/golden.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace emu::testing {
namespace {

// Both ends are included: numbered(1, 3) gives "1\n2\n3\n", and a start past the end gives an
// empty text.
std::string numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

TEST(GoldenDifference, NamesTheFirstLineWhereTheSidesPartThenADiff) {
  struct Case {
    std::string name;
    std::string golden, actual;
    std::string difference;
  };
  const Case cases[] = {
      {"the same", "a\nb\n", "a\nb\n", ""},
      {"a line changed", numbered(1, 10), numbered(1, 4) + "five\n" + numbered(6, 10),
       "first difference at line 5, byte 1 of the line:\n"
       "  golden 5: «5»\n"
       "  actual 5: «five»\n"
       "--- golden\n+++ actual\n"
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"two changes apart, two hunks", numbered(1, 20), "one\n" + numbered(2, 19) + "twenty\n",
       "first difference at line 1, byte 1 of the line:\n"
       "  golden 1: «1»\n"
       "  actual 1: «one»\n"
       "--- golden\n+++ actual\n"
       "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n"
       "@@ -17,4 +17,4 @@\n 17\n 18\n 19\n-20\n+twenty\n"},
      {"the last newline lost", "a\nb\n", "a\nb",
       "first difference at line 2, byte 2 of the line:\n"
       "  golden 2: «b»\n"
       "  actual 2: «b» (no newline at the end)\n"
       "--- golden\n+++ actual\n"
       "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
      {"a line added at the end", "a\n", "a\nb\n",
       "first difference at line 2:\n"
       "  golden 2: (ends before it)\n"
       "  actual 2: «b»\n"
       "--- golden\n+++ actual\n"
       "@@ -1,1 +1,2 @@\n a\n+b\n"},
      {"an empty golden file", "", "x\n",
       "first difference at line 1:\n"
       "  golden 1: (ends before it)\n"
       "  actual 1: «x»\n"
       "--- golden\n+++ actual\n"
       "@@ -0,0 +1,1 @@\n+x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describeDifference(c.golden, c.actual), c.difference) << c.name;
  }
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A JSON object on one line is shown around the byte where the sides
// part, cut on whole characters.
TEST(GoldenDifference, ShowsALongLineAroundWhereTheSidesPart) {
  // Each letter takes two bytes, so the one that differs starts at index 300 and the sides part at
  // 301, shown as byte 302. The window from 241 to 401 cuts a letter at both ends and widens to
  // 240 and 402: 30 letters before, the one that differs, and 50 after.
  std::string before = repeated("ж", 150);
  std::string after = repeated("ы", 100);
  // "ж" and "з" share their first byte: the sides part at the second.
  std::string difference =
      describeDifference(before + "ж" + after + "\n", before + "з" + after + "\n");
  // Only the part before the diff is compared, because the diff repeats the long lines in full.
  EXPECT_EQ(difference.substr(0, difference.find("--- golden")),
            "first difference at line 1, byte 302 of the line:\n"
            "  golden 1: «…" +
                repeated("ж", 31) + repeated("ы", 50) + "…»\n" + "  actual 1: «…" +
                repeated("ж", 30) + "з" + repeated("ы", 50) + "…»\n")
      << difference;
}

std::string readBack(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GoldenFile, IsWrittenInUpdateModeAndComparedOtherwise) {
  // Of this process alone: ctest runs the unit tests side by side.
  std::filesystem::path directory = std::filesystem::path(::testing::TempDir()) /
                                    ("golden-test-" + std::to_string(getpid()));
  // Neither directory level exists yet, so the first update also has to create them.
  std::filesystem::path file = directory / "views" / "page.txt";
  // Process ids are used again, so files of an earlier run that broke off could still be here.
  std::filesystem::remove_all(directory);

  ::testing::AssertionResult missing = matchesGoldenFile(file, "a\n", GoldenMode::kCompare);
  EXPECT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("UPDATE_GOLDEN=1 writes it"), std::string::npos)
      << missing.message();

  EXPECT_TRUE(matchesGoldenFile(file, "a\nb\n", GoldenMode::kUpdate));
  EXPECT_EQ(readBack(file), "a\nb\n");
  EXPECT_TRUE(matchesGoldenFile(file, "a\nb\n", GoldenMode::kCompare));

  ::testing::AssertionResult changed = matchesGoldenFile(file, "a\nc\n", GoldenMode::kCompare);
  EXPECT_FALSE(changed);
  // The golden text comes first, so the old line must show as removed and the new one as added.
  EXPECT_NE(std::string(changed.message()).find(describeDifference("a\nb\n", "a\nc\n")),
            std::string::npos)
      << changed.message();
  EXPECT_EQ(readBack(file), "a\nb\n") << "a comparison leaves the file as it was";

  // The file exists by now, so this checks that an update replaces its content rather than adding
  // to it.
  EXPECT_TRUE(matchesGoldenFile(file, "a\nc\n", GoldenMode::kUpdate));
  EXPECT_EQ(readBack(file), "a\nc\n");
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace emu::testing

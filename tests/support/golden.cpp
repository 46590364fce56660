/*
 * Compares an output with a stored text byte for byte and explains how they differ, or rewrites
 * the stored file. matchesGolden picks the mode from the environment and hands over to
 * matchesGoldenFile, which reads the file and calls describeDifference. That splits both texts
 * into lines, from which firstDifference reports where they part and unifiedDiff renders the edit
 * in hunks. The lines are views into the two texts, so the texts must live until the report is
 * built.
 */
#include "tests/support/golden.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace emu::testing {

namespace {

// The lines of `text`, each with its '\n' but the last when the text does
// not end with one, so that a lost final newline is a difference too.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // At least one byte is taken each round, so the loop ends. "a\nb" gives "a\n" and "b"; an
    // empty text gives no lines.
    std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

std::string_view withoutNewline(std::string_view line) {
  return line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx, so the top two bits tell
// them apart.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Lines as long as a JSON object are shown around the byte where the sides
// part, cut on whole characters.
constexpr std::size_t kLongLine = 160;
constexpr std::size_t kBytesShownBefore = 60;
constexpr std::size_t kBytesShownAfter = 100;

std::string excerpt(std::string_view line, std::size_t at) {
  line = withoutNewline(line);
  if (line.size() <= kLongLine) return std::string(line);
  // The sizes are unsigned, so near the start of the line the subtraction would wrap without this
  // test. `at` can equal the line's length, when only the newline differs.
  std::size_t from = at > kBytesShownBefore ? at - kBytesShownBefore : 0;
  std::size_t to = std::min(line.size(), at + kBytesShownAfter);
  while (from > 0 && continuationByte(line[from])) --from;
  while (to < line.size() && continuationByte(line[to])) ++to;
  return (from > 0 ? "…" : "") + std::string(line.substr(from, to - from)) +
         (to < line.size() ? "…" : "");
}

std::string shownLine(const char* side, std::size_t number,
                      const std::vector<std::string_view>& lines, std::size_t at) {
  std::string text = std::string("  ") + side + " " + std::to_string(number) + ": ";
  // `number` counts from 1, so a number past the size means that this side has run out of lines.
  if (number > lines.size()) return text + "(ends before it)\n";
  std::string_view line = lines[number - 1];
  text += "«" + excerpt(line, at) + "»";
  if (!line.ends_with('\n')) text += " (no newline at the end)";
  return text + "\n";
}

std::string firstDifference(const std::vector<std::string_view>& golden,
                            const std::vector<std::string_view>& actual) {
  std::size_t line = 0;
  while (line < golden.size() && line < actual.size() && golden[line] == actual[line]) ++line;
  std::size_t number = line + 1;
  std::string head = "first difference at line " + std::to_string(number);
  std::size_t at = 0;
  // When one side is out of lines, the other merely goes on and there is no byte to name. The
  // caller passes texts that differ, so at least one side has this line.
  if (line < golden.size() && line < actual.size()) {
    // Stops at the end of the shorter line too: "b\n" against "b" parts at index 1, reported as
    // byte 2.
    auto [g, a] = std::mismatch(golden[line].begin(), golden[line].end(), actual[line].begin(),
                                actual[line].end());
    at = static_cast<std::size_t>(g - golden[line].begin());
    head += ", byte " + std::to_string(at + 1) + " of the line";
  }
  return head + ":\n" + shownLine("golden", number, golden, at) +
         shownLine("actual", number, actual, at);
}

// One line of the edit from golden to actual: kept, removed or added.
struct Step {
  char mark;           // ' ', '-' or '+'
  std::size_t golden;  // the line's index on its side; for '+' the next golden line
  // For '-' this is the next actual line, so the first step of a hunk gives the start on both
  // sides, whatever its mark.
  std::size_t actual;
};

// The shortest edit, from the longest common subsequence of lines. The
// outputs are a few hundred lines, so the table of lengths is small.
std::vector<Step> editSteps(const std::vector<std::string_view>& golden,
                            const std::vector<std::string_view>& actual) {
  std::size_t n = golden.size(), m = actual.size();
  // cell(i, j) is the length of the longest common subsequence of golden from line i and actual
  // from line j. The extra row and column stand for an empty rest and stay 0.
  std::vector<std::uint32_t> common((n + 1) * (m + 1), 0);
  auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
    return common[i * (m + 1) + j];
  };
  // Filled from the ends backwards, so that the walk below can go forwards and see what each
  // choice leaves to match.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      cell(i, j) = golden[i] == actual[j] ? cell(i + 1, j + 1) + 1
                                          : std::max(cell(i + 1, j), cell(i, j + 1));
    }
  }
  std::vector<Step> steps;
  std::size_t i = 0, j = 0;
  // For golden a, b and actual a, c, b: a is kept; then dropping b would leave 0 common lines and
  // adding c leaves 1, so c is added and b is kept.
  while (i < n || j < m) {
    if (i < n && j < m && golden[i] == actual[j]) {
      steps.push_back({' ', i++, j++});
    } else if (i < n && (j == m || cell(i + 1, j) >= cell(i, j + 1))) {
      // A removal before the addition that replaces it, as diff -u shows them.
      steps.push_back({'-', i++, j});
    } else {
      steps.push_back({'+', i, j++});
    }
  }
  return steps;
}

constexpr std::size_t kContext = 3;

// `first` counts from 0 and the header from 1: 16 and 4 give "17,4", while 0 and 0 give "0,0".
std::string hunkRange(std::size_t first, std::size_t count) {
  // A range of no lines is named by the line before it, as diff -u does.
  return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

std::string hunk(const std::vector<Step>& steps, std::size_t from, std::size_t to,
                 const std::vector<std::string_view>& golden,
                 const std::vector<std::string_view>& actual) {
  std::size_t goldenLines = 0, actualLines = 0;
  std::string body;
  for (std::size_t k = from; k < to; ++k) {
    const Step& s = steps[k];
    // A kept line is the same on both sides, so the golden one serves for ' ' as well as '-'.
    std::string_view line = s.mark == '+' ? actual[s.actual] : golden[s.golden];
    if (s.mark != '+') ++goldenLines;
    if (s.mark != '-') ++actualLines;
    body += s.mark;
    body += withoutNewline(line);
    body += '\n';
    if (!line.ends_with('\n')) body += "\\ No newline at end of file\n";
  }
  return "@@ -" + hunkRange(steps[from].golden, goldenLines) + " +" +
         hunkRange(steps[from].actual, actualLines) + " @@\n" + body;
}

std::string unifiedDiff(const std::vector<std::string_view>& golden,
                        const std::vector<std::string_view>& actual) {
  std::vector<Step> steps = editSteps(golden, actual);
  std::string diff = "--- golden\n+++ actual\n";
  std::size_t k = 0;
  while (k < steps.size()) {
    while (k < steps.size() && steps[k].mark == ' ') ++k;
    if (k == steps.size()) break;
    // This cannot reach back into the hunk before: a change left out of it lies at least 7 steps
    // past its last change, and that hunk ended 4 past it.
    std::size_t from = k > kContext ? k - kContext : 0;
    // The hunk runs on while the next change is within two contexts.
    std::size_t lastChange = k;
    // The limit moves on with each change found. Changes at steps 5 and 11 share a hunk; with 5
    // and 12 the first hunk ends before step 9 and the second starts there.
    for (std::size_t next = k; next < steps.size() && next <= lastChange + 2 * kContext; ++next) {
      if (steps[next].mark != ' ') lastChange = next;
    }
    std::size_t to = std::min(steps.size(), lastChange + 1 + kContext);
    diff += hunk(steps, from, to, golden, actual);
    k = to;
  }
  return diff;
}

std::string readFile(const std::filesystem::path& file, bool& found) {
  std::ifstream in(file, std::ios::binary);
  // Tells a file that cannot be opened from an empty one, since both give an empty string.
  found = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string describeDifference(std::string_view golden, std::string_view actual) {
  if (golden == actual) return "";
  std::vector<std::string_view> goldenLines = linesOf(golden), actualLines = linesOf(actual);
  return firstDifference(goldenLines, actualLines) + unifiedDiff(goldenLines, actualLines);
}

::testing::AssertionResult matchesGoldenFile(const std::filesystem::path& file,
                                             std::string_view actual, GoldenMode mode) {
  if (mode == GoldenMode::kUpdate) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(actual.data(), static_cast<std::streamsize>(actual.size()));
    // Closed before the check, so that an error in flushing the last bytes is seen too.
    out.close();
    if (!out) return ::testing::AssertionFailure() << "could not write " << file.string();
    return ::testing::AssertionSuccess() << "wrote " << file.string();
  }
  bool found = false;
  std::string golden = readFile(file, found);
  if (!found) {
    return ::testing::AssertionFailure()
           << "no golden file " << file.string() << "; UPDATE_GOLDEN=1 writes it";
  }
  std::string difference = describeDifference(golden, actual);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << file.string() << " differs from the output (UPDATE_GOLDEN=1 rewrites it, if the "
         << "change is meant)\n"
         << difference;
}

::testing::AssertionResult matchesGolden(const std::string& name, std::string_view actual) {
  const char* update = std::getenv("UPDATE_GOLDEN");
  // Only the exact value "1" updates; an unset variable or another value compares.
  GoldenMode mode = update != nullptr && std::string_view(update) == "1" ? GoldenMode::kUpdate
                                                                         : GoldenMode::kCompare;
  ::testing::AssertionResult result =
      matchesGoldenFile(std::filesystem::path(GOLDEN_DIR) / name, actual, mode);
  // A passing assertion does not show its message, so the files written are named here.
  if (mode == GoldenMode::kUpdate && result)
    std::cout << "[  golden  ] " << result.message() << "\n";
  return result;
}

}  // namespace emu::testing

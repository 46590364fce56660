// Golden files: an output held byte for byte in a file of tests/data/golden/,
// so that an extra, lost or reordered line of a view fails the test that
// makes it, where a test of a few lines would not notice.
//
// With UPDATE_GOLDEN=1 in the environment the tests write their outputs to
// the files instead of comparing; a change meant to show is then read in
// `git diff` and committed with the code that makes it.

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace emu::testing {

// Whether `actual` is the golden file `name` (a path under the golden
// directory, "metrics.txt"): on a difference the failure shows where the
// two part and a unified diff. Under UPDATE_GOLDEN=1 the file is written
// with `actual` and the result is a success.
::testing::AssertionResult matchesGolden(const std::string& name, std::string_view actual);

enum class GoldenMode { kCompare, kUpdate };

// The same with the file and the mode given, for the helper's own tests.
::testing::AssertionResult matchesGoldenFile(const std::filesystem::path& file,
                                             std::string_view actual, GoldenMode mode);

// How `actual` differs from `golden`, line by line: the first line where
// they part, on each side with its number and the byte where they part,
// then a unified diff with three lines of context. Empty when they are the
// same bytes.
std::string describeDifference(std::string_view golden, std::string_view actual);

}  // namespace emu::testing

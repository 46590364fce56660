#include "lib/utf8.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

// Columns as a terminal gives them, whatever the process's locale: the
// table is cut and padded by this measure.
TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    std::string_view in;
    std::size_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"pbx-01", 6},
      {"нода", 4},
      {"节点节点节点-01", 15},  // six wide characters
      {"e\u0301te", 3},         // a combining acute takes none
      {"…—└", 3},
      {"\xff"
       "ab",
       3},                      // a stray byte is one column
      {"\xf0\x9f\x94\xa5", 2},  // an emoji
  };
  for (const Case& c : cases) EXPECT_EQ(displayWidth(c.in), c.want) << c.in;
}

TEST(CodePointOf, DecodesEachLength) {
  EXPECT_EQ(codePointOf("A", 1), U'A');
  EXPECT_EQ(codePointOf("\u00e9", 2), U'\u00e9');
  EXPECT_EQ(codePointOf("\u202e", 3), U'\u202e');
  EXPECT_EQ(codePointOf("\U0001f525", 4), U'\U0001f525');
}

}  // namespace
}  // namespace emu

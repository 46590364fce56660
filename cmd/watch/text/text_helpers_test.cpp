#include "cmd/watch/text/text_helpers.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

constexpr Duration kWall = 1767225600 * kSecond + 250 * kMillisecond;

TEST(UTCTimeText, IsRFC3339WithMilliseconds) {
  EXPECT_EQ(utcTimeText(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(utcTimeText(kWall + 999 * kMicrosecond), "2026-01-01T00:00:00.250Z");
  EXPECT_EQ(utcTimeText(-1 * kMillisecond), "1969-12-31T23:59:59.999Z");
}

TEST(PrintableName, LeavesPlainNamesAndQuotesTheRest) {
  EXPECT_EQ(printableName("pbx-01"), "pbx-01");
  EXPECT_EQ(printableName("узел-1"), "узел-1");
  EXPECT_EQ(printableName(""), "\"\"");
  EXPECT_EQ(printableName("a b"), "\"a b\"");
  EXPECT_EQ(printableName("a\tb"), "\"a\\tb\"");
}

// Format and bidi controls never reach a terminal raw: a right-to-left
// override reverses the rest of the line, an isolate or a zero-width
// space hides what an id really is.
TEST(PrintableName, EscapesFormatAndBidiControls) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"pbx-\u202e10-xbp", "\"pbx-\\u202e10-xbp\""},
      {"pbx\u200b-01", "\"pbx\\u200b-01\""},
      {"\u2066pbx\u2069", "\"\\u2066pbx\\u2069\""},
      {"a\u2028b\u2029", "\"a\\u2028b\\u2029\""},
      {"\ufeffpbx", "\"\\ufeffpbx\""},
      {"a b\u202a", "\"a b\\u202a\""},
      // Wide and combining characters are text, not controls.
      {"节点-01", "节点-01"},
      {"e\u0301te", "e\u0301te"},
  };
  for (const Case& c : cases) EXPECT_EQ(printableName(c.in), c.want) << c.in;
  EXPECT_EQ(withControlsEscaped("node_id \"x\u202ey\" не совпадает"),
            "node_id \"x\\u202ey\" не совпадает");
}

}  // namespace
}  // namespace emu

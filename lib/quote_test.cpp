/*
 * Runs quoteText over a table of inputs and compares each result with the full quoted text.
 */
#include "lib/quote.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

TEST(QuoteText, EscapesLikeGoQuote) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The control-byte row gives its length because a view made from the literal alone would stop at
  // the leading NUL.
  const Case cases[] = {
      {"", "\"\""},
      {"5", "\"5\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string_view("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"Интервал µs", "\"Интервал µs\""},
      {"\xc2\x85\xc2\xa0", "\"\\u0085\\u00a0\""},  // C1 control, no-break space
      {"\xff\xc3", "\"\\xff\\xc3\""},              // not UTF-8
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},     // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(quoteText(c.in), c.want);
}

}  // namespace
}  // namespace emu

/*
 * Checks the layout functions on literal ids and widths, with expected texts worked out by hand.
 * Widths are display columns, not bytes, which is why Cyrillic text and the one-column cut mark
 * appear among the cases.
 */
#include "cmd/watch/text/table_layout.h"

#include <gtest/gtest.h>

#include "lib/utf8.h"

namespace emu {
namespace {

TEST(CutNames, CutIdsKeepAMarkTheirEndsAndStayDistinct) {
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    std::size_t width;
    std::size_t shownWidth;
    std::vector<std::string> shown;
  };
  // At width 14 the mark leaves 13 columns: a third, 4, goes to the end and 9 to the start, giving
  // "mgw-frank…c1-a". At width 8 that split hides the differing digit, so a tail of 0 is taken.
  // The ids that differ at their eighth letter need a head of 8 plus the mark, hence 9.
  const Case cases[] = {
      {"short ids stand as they are", {"pbx-01", "pbx-02"}, 14, 6, {"pbx-01", "pbx-02"}},
      {"ids differing at the end keep it",
       {"mgw-frankfurt-dc1-a", "mgw-frankfurt-dc1-b"},
       14,
       14,
       {"mgw-frank…c1-a", "mgw-frank…c1-b"}},
      {"ids differing past the start move the cut",
       {"abcdef1-common-xyz", "abcdef2-common-xyz"},
       8,
       8,
       {"abcdef1…", "abcdef2…"}},
      {"Cyrillic is cut by characters, not bytes",
       {"узел-москва-центральный"},
       10,
       10,
       {"узел-м…ный"}},
      {"ids that differ only in the middle widen the column until they part",
       {"aaaaaaa1aaaaaaa", "aaaaaaa2aaaaaaa"},
       6,
       9,
       {"aaaaaaa1…", "aaaaaaa2…"}},
      {"ids of one letter part only once the shorter one fits whole",
       {std::string(3920, 'h'), std::string(3921, 'h')},
       26,
       3920,
       {std::string(3920, 'h'), std::string(2613, 'h') + "…" + std::string(1306, 'h')}},
  };
  for (const Case& c : cases) {
    NameColumn column = cutNames(c.ids, c.width);
    EXPECT_EQ(column.shown, c.shown) << c.what;
    EXPECT_EQ(column.width, c.shownWidth) << c.what;
    // The reported width must hold every text, or the columns after the ids would shift.
    for (const std::string& s : column.shown) EXPECT_LE(displayWidth(s), column.width) << c.what;
  }
}

// An id shown with an escape (a bidi control, a byte that is no UTF-8) is
// cut around the escape, at every width, never in its middle.
TEST(CutNames, AnEscapeIsNeverCutInItsMiddle) {
  // Raw strings, so the backslashes are real characters of the ids. They are 22 and 24 columns
  // long, so the loop below runs from short cuts up to both shown whole.
  const std::vector<std::string> ids = {R"("pbx-\u202e-mirror-99")", R"("pbx-\xff-broken-name-7")"};
  for (std::size_t width = 6; width < 26; ++width) {
    NameColumn column = cutNames(ids, width);
    for (const std::string& shown : column.shown) {
      for (std::size_t at = shown.find('\\'); at != std::string::npos;
           at = shown.find('\\', at + 1)) {
        std::string_view rest = std::string_view(shown).substr(at);
        bool whole = rest.starts_with("\\u202e") || rest.starts_with("\\xff");
        EXPECT_TRUE(whole) << width << ": " << shown;
      }
    }
  }
}

TEST(ColumnsShown, GivesUpTheLeastKeptColumnsFirstUntilTheRestFit) {
  // Widths 10, 8, 5, 5 with keeps: always, always, 1, 2 (31 columns with blanks).
  const LayoutColumn columns[] = {{10, kAlwaysKept}, {8, kAlwaysKept}, {5, 1}, {5, 2}};
  struct Case {
    std::size_t width;
    std::vector<bool> shown;
  };
  // All four need 28 columns and 3 blanks, 31. Without the keep 1 column it is 23 and 2, 25, so 24
  // also costs the keep 2 column.
  const Case cases[] = {
      {200, {true, true, true, true}},  {31, {true, true, true, true}},
      {30, {true, true, false, true}},  {25, {true, true, false, true}},
      {24, {true, true, false, false}}, {19, {true, true, false, false}},
      {5, {true, true, false, false}},  // the kept ones stay, to be cut by the line
  };
  for (const Case& c : cases) EXPECT_EQ(columnsShown(columns, c.width, 1), c.shown) << c.width;
  // Two blanks between columns: 34 columns for all four.
  EXPECT_EQ(columnsShown(columns, 34, 2), (std::vector<bool>{true, true, true, true}));
  // One column short of 34, so the lowest keep goes and the other three take 23 and 4 blanks, 27.
  EXPECT_EQ(columnsShown(columns, 33, 2), (std::vector<bool>{true, true, false, true}));
}

TEST(FitText, PadsOrCutsToTheDisplayWidth) {
  // Four letters of two bytes each: padding counted in bytes would add no blanks here.
  EXPECT_EQ(fitText("нода", 6), "нода  ");
  EXPECT_EQ(fitText("условия", 3), "усл");
  EXPECT_EQ(fitText("", 2), "  ");
}

}  // namespace
}  // namespace emu

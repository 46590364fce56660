// How the live table uses the width it is given: which columns it keeps and
// how it cuts node ids that do not fit. Pure functions of the width and the
// texts, so the layout of any screen can be checked without one.

#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

// The mark of an id cut short: what was left out stood where it is.
inline constexpr std::string_view kCutMark = "…";

// The node ids as shown in a column of at most `width` display columns (at
// least 3): an id that fits stands as it is, a longer one keeps its start
// and its end around kCutMark. Ids that differ stay different: the cut
// point is chosen so that no two cut ids read the same, and when no cut
// point at that width tells them apart the column grows until one does.
struct NameColumn {
  std::size_t width = 0;           // the widest text shown
  std::vector<std::string> shown;  // in the order of the ids given
};
NameColumn cutNames(std::span<const std::string> ids, std::size_t width);

// The columns' widths and how long each is kept as the width shrinks:
// columns are given up, lowest `keep` first, until the rest fit with `gap`
// blanks between each two. kAlwaysKept columns stay whatever the width.
struct LayoutColumn {
  std::size_t width = 0;
  int keep = 0;
};
inline constexpr int kAlwaysKept = 1 << 30;

// Which of the columns are shown, in their order.
std::vector<bool> columnsShown(std::span<const LayoutColumn> columns, std::size_t width,
                               std::size_t gap);

// `text` padded with blanks, or cut, to exactly `width` display columns.
std::string fitText(std::string_view text, std::size_t width);

}  // namespace emu

/*
 * Feeds keys to applyKey on plain TableView values and checks the fields and the return value it
 * leaves, so no terminal, tracker or drawn table is needed. Most tests send several keys to one
 * view, and there the order matters, since a key's meaning depends on whether a filter is being
 * typed or the help is open.
 */
#include "cmd/watch/text/table_keys.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

using Kind = TableKey::Kind;

// One byte per key, as applyKey takes them; a multi-byte character needs several calls.
TableKey text(char c) { return {Kind::kText, c}; }

constexpr std::size_t kLast = static_cast<std::size_t>(-1);

TEST(ApplyKey, MovesByARowAPageAndToEitherEnd) {
  struct Case {
    std::size_t first;
    Kind key;
    std::size_t want;
  };
  // With a page of 10, PgUp from 5 stops at 0 and from 25 gives 15. The last two cases sit at the
  // top of the range, where a plain addition would wrap to the start of the list.
  const Case cases[] = {
      {5, Kind::kUp, 4},           {0, Kind::kUp, 0},
      {5, Kind::kDown, 6},         {5, Kind::kPageUp, 0},
      {25, Kind::kPageUp, 15},     {5, Kind::kPageDown, 15},
      {9, Kind::kHome, 0},         {9, Kind::kEnd, kLast},
      {kLast, Kind::kDown, kLast}, {kLast - 3, Kind::kPageDown, kLast},
  };
  for (const Case& c : cases) {
    TableView view;
    view.first = c.first;
    view.page = 10;
    EXPECT_TRUE(applyKey(view, {c.key}));
    EXPECT_EQ(view.first, c.want) << c.first << " key " << static_cast<int>(c.key);
  }
}

TEST(ApplyKey, TypesAFilterAfterASlashWhereQIsText) {
  TableView view;
  view.first = 7;
  ASSERT_TRUE(applyKey(view, text('/')));
  EXPECT_TRUE(view.editing);
  EXPECT_EQ(view.first, 0u);
  // Five bytes make five keys; the last two form one Cyrillic letter, and the q must land in the
  // filter without quitting.
  for (char c : std::string("dq-\xd1\x83")) EXPECT_TRUE(applyKey(view, text(c)));
  EXPECT_EQ(view.filter, "dq-\xd1\x83");
  // Backspace takes a whole character, however many bytes it has.
  EXPECT_TRUE(applyKey(view, {Kind::kBackspace}));
  EXPECT_EQ(view.filter, "dq-");
  EXPECT_TRUE(applyKey(view, {Kind::kEnter}));
  EXPECT_FALSE(view.editing);
  EXPECT_EQ(view.filter, "dq-");
  // Esc clears a filter taken, and one being typed.
  EXPECT_TRUE(applyKey(view, {Kind::kEscape}));
  EXPECT_EQ(view.filter, "");
  EXPECT_TRUE(applyKey(view, text('/')));
  EXPECT_TRUE(applyKey(view, text('x')));
  EXPECT_TRUE(applyKey(view, {Kind::kEscape}));
  EXPECT_FALSE(view.editing);
  EXPECT_EQ(view.filter, "");
  // Control bytes are no part of a filter.
  EXPECT_TRUE(applyKey(view, text('/')));
  EXPECT_TRUE(applyKey(view, text('\x01')));
  EXPECT_EQ(view.filter, "");
}

TEST(ApplyKey, CyclesTheOrderFromTheTopAndQuitsOnQ) {
  TableView view;
  std::vector<SortOrder> seen;
  for (int i = 0; i < 4; ++i) {
    // Set again on each pass, so that every step of the order is seen to return to the top.
    view.first = 3;
    EXPECT_TRUE(applyKey(view, text('s')));
    EXPECT_EQ(view.first, 0u);
    seen.push_back(view.sort);
  }
  EXPECT_EQ(seen, (std::vector<SortOrder>{SortOrder::kId, SortOrder::kRate, SortOrder::kAge,
                                          SortOrder::kWorst}));
  EXPECT_FALSE(applyKey(view, text('q')));
  EXPECT_FALSE(applyKey(view, text('Q')));
}

// The keys htop has for the same: F4 and \ filter as / does, > and < step
// the order forward and back, F10 quits even while a filter is typed.
TEST(ApplyKey, HtopsKeysFilterStepTheOrderAndQuit) {
  // Each opening key gets a fresh view, so neither can pass on state left by the other.
  for (TableKey filter : {text('\\'), TableKey{Kind::kFilter}}) {
    TableView view;
    view.first = 4;
    EXPECT_TRUE(applyKey(view, filter));
    EXPECT_TRUE(view.editing);
    EXPECT_EQ(view.first, 0u);
    EXPECT_TRUE(applyKey(view, text('q')));
    EXPECT_EQ(view.filter, "q") << "q is text while a filter is typed";
    EXPECT_FALSE(applyKey(view, {Kind::kQuit}));
  }
  TableView view;
  EXPECT_TRUE(applyKey(view, text('<')));
  // The default order is the first of the cycle, so one step back wraps to its end and the next
  // step forward wraps to the start again.
  EXPECT_EQ(view.sort, SortOrder::kAge);
  EXPECT_TRUE(applyKey(view, text('>')));
  EXPECT_EQ(view.sort, SortOrder::kWorst);
  EXPECT_TRUE(applyKey(view, text('>')));
  EXPECT_EQ(view.sort, SortOrder::kId);
  EXPECT_FALSE(applyKey(view, {Kind::kQuit}));
}

TEST(ApplyKey, ShowsHelpUntilAnyKeyButQ) {
  for (TableKey open : {text('h'), text('?'), TableKey{Kind::kHelp}}) {
    TableView view;
    EXPECT_TRUE(applyKey(view, open));
    EXPECT_TRUE(view.help);
    // The key that leaves the help does nothing else.
    EXPECT_TRUE(applyKey(view, text('s')));
    EXPECT_FALSE(view.help);
    // Had the key also acted as a command, the order would now be kId.
    EXPECT_EQ(view.sort, SortOrder::kWorst);
    EXPECT_TRUE(applyKey(view, open));
    // With the help open, q asks to quit, where other keys would only return to the table.
    EXPECT_FALSE(applyKey(view, text('q')));
  }
}

}  // namespace
}  // namespace emu

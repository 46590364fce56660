// What a person does to the live table with the keys, as htop has them:
// scroll by a row, a page, to either end; filter the nodes by a part of
// their id; cycle the order; show the keys' help. Pure state and its
// changes, so every key can be checked without a terminal.

#pragma once

#include <cstddef>
#include <string>

namespace emu {

// The orders `s` and `>` cycle through, `<` back, in this order: the worst
// first (the default), by id, the highest rate first, the oldest last
// record first.
enum class SortOrder { kWorst, kId, kRate, kAge };

// "худшие", "id", "зап/с", "возраст".
std::string_view sortOrderName(SortOrder order);

struct TableView {
  // The first node shown, in the order and filter below; the table clamps
  // it to the nodes there are, so that End can ask for "the last page".
  std::size_t first = 0;
  // The node rows of the page last drawn: what PgUp and PgDn move by.
  std::size_t page = 1;
  std::string filter;    // a part of the id the nodes shown hold; empty for all
  bool editing = false;  // the filter is being typed: keys are its text
  SortOrder sort = SortOrder::kWorst;
  bool help = false;  // the help screen stands in place of the table
};

struct TableKey {
  enum class Kind {
    kUp,
    kDown,
    kPageUp,
    kPageDown,
    kHome,
    kEnd,
    kEnter,
    kEscape,
    kBackspace,
    kHelp,
    kFilter,  // F4, as \ is: type a filter
    kQuit,    // F10: quit, whatever is being typed
    kText
  };
  Kind kind;
  char text = 0;  // for kText: the byte typed
};

// What the key does to the view; false when it asks to quit (q out of the
// filter's typing, F10 anywhere).
bool applyKey(TableView& view, const TableKey& key);

}  // namespace emu

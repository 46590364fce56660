// The live table, as lines of text to draw: two header lines, one with the
// watcher's own connection (and its own pause, for a while after it) and
// one with its figures; the column titles;
// then one row per node, the worst first, with its worst condition (and
// "+N" for the others), its last values, the age of its last record, its
// rate and its violations, and under a node whose records broke the
// contract in the last minute a line with the last violation; a last line
// counts the nodes that did not fit.
//
// The table fits the width it is given, in display columns (a wide
// character takes two). The node column is as wide as the longest id
// shown, up to a fifth of the width (at least 12), and cuts longer ids in
// the middle with a mark; the conditions follow it, as wide as the widest
// single condition with its "+N", so that no column moves as conditions
// come and go. The other columns are given up as the width shrinks, in
// this order: load, зап/с, наруш., idle%, fail%, вызовы, возраст, статус.
//
// Which parts are marked is said; how they are drawn is the screen's
// business. A node with a condition is marked on its whole row.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/watch/core/link.h"
#include "cmd/watch/core/tracker.h"
#include "cmd/watch/text/table_keys.h"

namespace emu {

struct TableFigures {
  std::string servers;  // the -nats text, credentials masked
  std::string subject;
  LinkState link = LinkState::kConnected;
  double recordsPerSecond = 0;
  std::int64_t records = 0;
  std::int64_t violations = 0;
  std::int64_t dropped = 0;
  std::string lastServerError;
  std::string clock;  // the time of day the screen was drawn, "14:03:07"
  // The watcher's own last pause while it is told (pause.h): how long it
  // was, and the time of day it ended; 0 for none.
  Duration pausedFor = 0;
  std::string pauseEnded;
};

struct TableSegment {
  std::string text;
  bool alarm = false;  // drawn marked
  bool key = false;    // a key's name, or what the keys typed: drawn as the keys are
};

using TableLine = std::vector<TableSegment>;

// How long a node's last violation keeps its line under the row, and its
// rank among the nodes in trouble: long enough to be read on a screen
// looked at now and then, short enough that one bad record does not keep
// a node on top for good. Its count and the header's total stay.
inline constexpr Duration kViolationHeld = 60 * kSecond;

// How bad a node looks now: MISSING over DOWN over STALE over OVERLOAD over FAIL-HIGH
// over CPU-LOW, a violation in the last kViolationHeld as bad as CPU-LOW, any
// violation above none; the table's order is by it.
int severity(const NodeState& node, Duration now);

// At most `rows` lines, each cut to `columns` display columns: the nodes the
// view's filter lets through, in its order, from its first on. The view's
// first is clamped to the nodes there are, and its page set to the node
// rows shown.
std::vector<TableLine> buildTable(const NodeTracker& tracker, const TableFigures& figures,
                                  Duration now, std::size_t rows, std::size_t columns,
                                  TableView& view);
// The same in the default view: all nodes, the worst first, from the top.
std::vector<TableLine> buildTable(const NodeTracker& tracker, const TableFigures& figures,
                                  Duration now, std::size_t rows, std::size_t columns);

// The whole screen of `rows` lines: the table, or the keys' help in its
// place, and the keys' legend on the bottom line (htop's key bar).
std::vector<TableLine> buildScreen(const NodeTracker& tracker, const TableFigures& figures,
                                   Duration now, std::size_t rows, std::size_t columns,
                                   TableView& view);

// The line's text as drawn, without the marks.
std::string plainText(const TableLine& line);

}  // namespace emu

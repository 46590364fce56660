// The live table, as lines of text to draw: a header with the watcher's own
// connection state and figures, then one row per node, the worst first,
// with its last values, the age of its last record, its recent rate and
// its conditions, and a last line counting the nodes that did not fit.
// Which parts are highlighted is marked; drawing is the screen's business.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/watch/link.h"
#include "cmd/watch/tracker.h"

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
};

struct TableSegment {
  std::string text;
  bool alarm = false;  // drawn highlighted
};

using TableLine = std::vector<TableSegment>;

// How bad a node looks now: MISSING over DOWN over STALE over OVERLOAD over FAIL-HIGH
// over CPU-LOW, any violation above none; the table's order is by it.
int severity(const NodeState& node);

// At most `rows` lines, each cut to `columns` display columns.
std::vector<TableLine> buildTable(const NodeTracker& tracker, const TableFigures& figures,
                                  Duration now, std::size_t rows, std::size_t columns);

// The line's text as drawn, without the highlighting.
std::string plainText(const TableLine& line);

}  // namespace emu

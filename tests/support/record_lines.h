// The emulator's record lines (sent or refused) read back from its log, and
// how one node's logged lines line up with the records a subscriber got.

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/emulator.h"

namespace emu::testing {

// A standard-error line with the byte where it starts.
struct Line {
  std::size_t at;
  std::string text;
};
std::vector<Line> linesWithOffsets(const std::string& text);

// The node a record line (sent or refused) is about; empty for other lines.
std::string recordLineNode(const std::string& message);

// Whether the logged line tells the values of this record.
bool carries(const SentLine& logged, const Record& r);

// How one node's received records line up with its logged lines: the first
// record is logged line `start`; from there `head` records match in order,
// and the last `tail` records match the last logged lines. When head + tail
// covers every record, the only records missing are the logged lines
// [holeFrom, holeTo).
struct Alignment {
  std::size_t start = 0, head = 0, tail = 0;
  std::size_t holeFrom = 0, holeTo = 0;
  std::size_t lost() const { return holeTo - holeFrom; }
};
Alignment align(const std::vector<SentLine>& logged, const std::vector<Record>& received);

}  // namespace emu::testing

// The end summary: per node its records, mean period, each condition with
// how often it was raised and how long it held, and its violations; the
// window's totals, messages the client dropped, the -expect verdict, and
// the exit status with every reason for it.

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/watch/condition.h"
#include "cmd/watch/mismatch.h"
#include "lib/duration.h"

namespace emu {

struct NodeSummary {
  std::string id;
  std::int64_t records = 0;
  Duration meanPeriod = 0;  // 0 with fewer than two records
  std::int64_t violations = 0;
  std::int64_t maxSkew = 0;  // seconds
  struct Tally {
    std::int64_t raised = 0;
    Duration total = 0;
  };
  std::array<Tally, kConditionCount> conditions{};
};

struct Summary {
  Duration window = 0;
  std::int64_t records = 0;
  std::int64_t violations = 0;         // all of them, the unnamed included
  std::int64_t unnamedViolations = 0;  // on subjects that name no node
  std::int64_t dropped = 0;            // by the client's pending limits
  std::int64_t outages = 0;            // losses of the watcher's own connection
  Duration offline = 0;
  std::vector<NodeSummary> nodes;  // in node id order
  std::optional<std::string> scenario;  // -expect
  std::vector<Mismatch> mismatches;     // why the window does not show it
  Duration endWall = 0;                 // when the window ended, on the wall clock

  // 1 with violations or mismatches, else 0.
  int exitStatus() const;
  // One line per reason for status 1.
  std::vector<std::string> reasons() const;
};

// The summary as a table for people.
std::string summaryText(const Summary& s);
// The summary as one JSON object, {"event":"summary",...}, for the json view.
std::string summaryJSON(const Summary& s);

}  // namespace emu

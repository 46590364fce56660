// The end summary's figures: per node its records, mean period, each
// condition with how often it was raised and how long it held, and its
// violations; the window's totals, messages the client dropped, the
// -expect verdict, and the exit status. Its texts for people and scripts,
// the reasons for the status among them, are the views' (text/summary.h).

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/watch/core/condition.h"
#include "cmd/watch/core/mismatch.h"
#include "lib/duration.h"

namespace emu {

struct NodeSummary {
  std::string id;
  bool expected = false;  // named by -nodes or -expect
  std::int64_t records = 0;
  std::int64_t lateRecords = 0;  // delivered late, not among the records (lateness.h)
  Duration meanPeriod = 0;       // 0 with fewer than two records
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
  std::int64_t lateRecords = 0;           // delivered late, over every node
  std::int64_t violations = 0;            // all of them, the unnamed included
  std::int64_t unnamedViolations = 0;     // on subjects that name no node
  std::int64_t dropped = 0;               // by the client's pending limits
  std::int64_t outages = 0;               // losses of the watcher's own connection
  Duration offline = 0;                   // through those losses
  std::int64_t pauses = 0;                // the watcher's own process stopped or frozen (pause.h)
  Duration paused = 0;                    // through those pauses
  bool neverConnected = false;            // no server from the start to the end
  std::string noServerError;              // the client's text for that
  Duration waitedForServer = 0;           // from the start to the first connection, when late
  std::vector<std::string> missingAtEnd;  // -nodes ids not heard by the end (MISSING or not yet)
  std::int64_t refusedRecords = 0;        // of node ids past the limit
  std::size_t maxNodes = 0;
  std::int64_t forgotten = 0;      // nodes forgotten after a long silence
  std::vector<NodeSummary> nodes;  // the worst first (worseFirst)
  struct FailedOn {
    Condition condition;
    std::int64_t raised;  // times, over every node
  };
  std::vector<FailedOn> failedOn;       // the -fail-on conditions raised in the window
  std::optional<std::string> scenario;  // -expect
  std::vector<Mismatch> mismatches;     // why the window does not show it
  Duration endWall = 0;                 // when the window ended, on the wall clock
  // With -stream: the records of before the window that the stream kept
  // and the watcher learned the fleet from at its start.
  std::optional<std::int64_t> streamHistory;
  // With a stream: the records judged as they were read from its store,
  // on the times they were stored (-from, or a durable consumer's backlog).
  std::optional<std::int64_t> streamBacklog;

  // kExitFailure when the watcher never connected. Else kExitCheckFailed
  // with violations, mismatches, -fail-on conditions raised, or a window
  // not wholly seen: an outage, a pause of the watcher, a late first
  // connection, not a message, a -nodes id not heard by the end; else
  // kExitSuccess.
  int exitStatus() const;
  // Not a message came: no record, sound, broken or late.
  bool heardNothing() const { return records == 0 && violations == 0 && lateRecords == 0; }
};

// The order of the summary: violations first, then the longest total time
// under conditions, then by id.
bool worseFirst(const NodeSummary& a, const NodeSummary& b);

}  // namespace emu

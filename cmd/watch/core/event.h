// What the watcher tells as it happens: a condition raised or cleared for a
// node; a record that breaks the wire contract, with the repeats of its
// node and kind counted and the violations past those shown in a second
// counted; the first record of a node id past -max-nodes, and a node long
// STALE forgotten to make room; and the watcher's own connection: no server
// at the start, the first connection after that, lost and restored; and its
// own pause. The lines and json views write one each (the lines view leaves
// the connection's and the pause's to the log on standard error); the clock
// readings come with every call, so the logic that makes them runs without
// a real clock.

#pragma once

#include <string>

#include "cmd/watch/core/condition.h"
#include "cmd/watch/core/record.h"
#include "lib/duration.h"
#include "lib/node.h"

namespace emu {

// One reading of both clocks: the monotonic one for ages and gaps, the wall
// clock (nanoseconds since the Unix epoch) for stamps and record time stamps.
struct Instant {
  Duration mono = 0;
  Duration wall = 0;
};

struct Event {
  // kRepeated: violations of one node and kind after the one shown, counted
  // over the repeat interval. kSuppressed: violations past the number shown
  // per second, counted. kNodeLimit: the first record of a node id past
  // -max-nodes, which is not tracked (nor any later one past it; they are
  // counted). kNodeForgotten: a node long STALE forgotten to make room for
  // a new id. kNoServer: no server at the start, the client keeps trying;
  // kConnected: the first connection after that. kPaused: the watcher's own
  // process was stopped or frozen (pause.h), and STALE counts afresh.
  // kStreamFault: connected, the stream gives no records (link.h).
  enum class Kind {
    kRaised,
    kCleared,
    kViolation,
    kRepeated,
    kSuppressed,
    kDisconnected,
    kReconnected,
    kNodeLimit,
    kNodeForgotten,
    kNoServer,
    kConnected,
    kPaused,
    kStreamFault
  };
  Kind kind = Kind::kRaised;
  Duration wall = 0;  // when it was seen
  std::string node;   // empty for a violation whose subject names no node

  // kRaised and kCleared.
  Condition condition = Condition::kDown;
  nodeMetric values;      // the record that raised or cleared a value condition
  Duration silence = 0;   // STALE, MISSING, kNodeForgotten: time since the last record
                          // (or the start)
  Duration limit = 0;     // STALE, MISSING, kNodeForgotten: the stale limit
  Duration period = 0;    // SLOW: the node's mean gap now
  Duration normal = 0;    // SLOW: its period when it was first learned
  bool silenced = false;  // kCleared: a value condition ended by STALE, not by a record
  Duration lasted = 0;    // kCleared: how long the condition held; kReconnected: the outage;
                          // kRepeated: the time the count covers; kConnected: the wait;
                          // kPaused: the pause

  // kViolation, and the last of a kRepeated.
  std::string subject;
  ViolationKind violation = ViolationKind::kNone;
  std::string reason;  // kNoServer: the client's error
  std::string member;  // the reason's parts, for scripts (RecordCheck)
  std::string seen;
  std::string expected;
  std::string head;  // the first bytes of the payload

  // kRepeated and kSuppressed; kNodeLimit and kNodeForgotten: -max-nodes.
  std::int64_t count = 0;
};

// How much of a payload a violation keeps to show.
constexpr std::size_t kPayloadHeadBytes = 64;

}  // namespace emu

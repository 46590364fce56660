// The wire contract of one health record, checked as a consumer receives it:
// the subject korvo.metrics.<id>; one JSON object with exactly the eight
// members in their order and types; node_id equal to the subject's last
// token; status "ok" or "down"; counts that are non-negative integers;
// percentages from 0 to 100 and a load that is not negative; a time stamp
// close to the watcher's clock; and canonical bytes: the emulator's own
// payload encoder, given the values read, writes back exactly the payload.
// Any bytes at all may arrive; none of them can make the check fail in any
// other way than by naming what is wrong.

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/node.h"

namespace emu {

// The kinds of violation, each with a fixed token for the JSON events.
enum class ViolationKind {
  kNone,
  kSubject,    // "subject": not korvo.metrics.<one token>
  kJSON,       // "json": not JSON at all, or too long to be a record
  kMembers,    // "members": not an object, or not the eight members in order
  kType,       // "type": a member of the wrong JSON type
  kNodeID,     // "node-id": node_id differs from the subject's last token
  kStatus,     // "status": neither "ok" nor "down"
  kRange,      // "range": a negative count, a percentage outside 0-100, a negative load
  kClock,      // "clock": ts too far from the watcher's clock
  kCanonical,  // "canonical": valid, but not the bytes the encoder writes
};

std::string_view violationToken(ViolationKind kind);

// A count per kind of violation, kNone left out: kind k at [k - 1].
constexpr std::size_t kViolationKindCount = static_cast<std::size_t>(ViolationKind::kCanonical);
using ViolationCounts = std::array<std::int64_t, kViolationKindCount>;

// How far a record's ts may be from the watcher's clock, either way. A
// record held back longer than this (say in a producer's reconnect buffer)
// carries values that old, which is what a monitor must be told.
constexpr std::int64_t kClockToleranceSeconds = 10;

// Longer payloads are refused unread; a record is about 190 bytes.
constexpr std::size_t kMaxPayloadBytes = 4096;

struct RecordCheck {
  ViolationKind violation = ViolationKind::kNone;
  std::string reason;  // what is wrong, for people; empty when the record is sound
  // The same for scripts, each empty where it does not apply: the member
  // at fault, the value seen there and the value expected ("idle_cpu",
  // "150", "0–100"); for the subject and the canonical form, the texts.
  std::string member;
  std::string seen;
  std::string expected;
  std::string_view nodeID;    // the subject's last token; empty when the subject is wrong
  bool skewKnown = false;     // ts was read
  std::int64_t skew = 0;      // ts minus the watcher's clock, in seconds
  bool parsedObject = false;  // the payload is one valid JSON object, sound or not

  bool ok() const { return violation == ViolationKind::kNone; }
};

// Keeps its parser and buffers from record to record: a sound record costs
// no allocation once they have grown to size. One checker per thread.
class RecordChecker {
 public:
  RecordChecker();
  ~RecordChecker();
  RecordChecker(const RecordChecker&) = delete;
  RecordChecker& operator=(const RecordChecker&) = delete;

  // Checks one message against the contract, with `nowSeconds` the
  // watcher's clock in seconds since the Unix epoch. The values read go
  // into `metric` (complete only when the record is sound); the result's
  // nodeID points into `subject`.
  //
  // A payload within the size limit and laid out as the encoder lays it
  // out is read by a scanner of that one layout, which is several times
  // cheaper than a JSON parser; it is taken as sound only when the encoder,
  // given the values scanned, writes back exactly the payload, which makes
  // it valid JSON read as any parser reads it. Everything else goes to
  // checkWithParser.
  RecordCheck check(std::string_view subject, std::string_view payload, std::int64_t nowSeconds,
                    nodeMetric& metric);

  // The same judgement with every payload read by simdjson: the reference
  // the shortcut of check() is held to, and the one that names what is wrong.
  RecordCheck checkWithParser(std::string_view subject, std::string_view payload,
                              std::int64_t nowSeconds, nodeMetric& metric);

 private:
  // Whether the payload is one valid JSON object, whatever its members.
  bool parsesAsObject(std::string_view payload);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::string encoded_;
};

}  // namespace emu

// The watcher's record check on any message: the fuzz input is the subject,
// a newline, and the payload, judged at a fixed watcher clock. Whatever the
// bytes, the check names a reason or finds the record sound; the shortcut
// for canonical payloads decides exactly as simdjson does; and a sound
// record is canonical, belongs to its subject's node and keeps every rule
// of the contract. Every sound record is judged once more with its node id
// grown to bring the payload to one of the sizes around the limit, where
// both paths must take it up to the limit and refuse it past.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/watch/core/record.h"
#include "fuzz/property.h"
#include "lib/wire.h"

using fuzzcheck::require;

namespace {

constexpr std::int64_t kNow = 1767225600;

void requireSound(std::string_view subject, std::string_view payload, const emu::RecordCheck& c,
                  const emu::nodeMetric& m) {
  std::string encoded, error;
  require(emu::encodePayload(m, encoded, error) && encoded == payload,
          "a sound record is exactly what the encoder writes for its values");
  require(c.reason.empty(), "a sound record has no reason");
  require(!c.nodeID.empty() && c.nodeID == emu::nodeIDOfSubject(subject) && m.NodeID == c.nodeID,
          "a sound record belongs to the node its subject names");
  std::string_view status = m.Status;
  require(status == "ok" || status == "down", "a sound record's status is ok or down");
  require(m.ActiveCalls >= 0 && m.MaxCalls >= 0, "a sound record's counts are not negative");
  require(m.IdleCPU >= 0 && m.IdleCPU <= 100 && m.CallFailureRate >= 0 &&
              m.CallFailureRate <= 100 && m.LoadAvg >= 0,
          "a sound record's percentages and load are in range");
  require(c.skewKnown && c.skew == m.TS - kNow && c.skew <= emu::kClockToleranceSeconds &&
              c.skew >= -emu::kClockToleranceSeconds,
          "a sound record's time stamp is close to the watcher's clock");
}

// A sound record's values with the node id grown so that the payload is
// `size` bytes: none when it is longer already.
bool grownTo(emu::nodeMetric& m, std::size_t size, std::string& payload) {
  std::string error;
  if (!emu::encodePayload(m, payload, error) || payload.size() > size) return false;
  m.NodeID.append(size - payload.size(), 'h');
  return emu::encodePayload(m, payload, error) && payload.size() == size;
}

void requireTheLimitOnBothPaths(emu::RecordChecker& checker, emu::nodeMetric m, std::size_t pick) {
  std::size_t size = emu::kMaxPayloadBytes - 1 + pick % 4;
  std::string payload;
  if (!grownTo(m, size, payload)) return;
  std::string subject = emu::subjectFor(m.NodeID);
  emu::nodeMetric quick, parsed;
  emu::RecordCheck viaShortcut = checker.check(subject, payload, kNow, quick);
  emu::RecordCheck viaParser = checker.checkWithParser(subject, payload, kNow, parsed);
  require(viaShortcut.violation == viaParser.violation && viaShortcut.reason == viaParser.reason,
          "the canonical shortcut judges a record near the size limit as the parser does");
  require(viaParser.ok() == (size <= emu::kMaxPayloadBytes),
          "a sound record is taken up to the size limit and refused past it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::string_view subject = input.substr(0, newline);
  std::string_view payload = input.substr(newline + 1);

  static emu::RecordChecker checker;
  emu::nodeMetric quick, parsed;
  emu::RecordCheck viaShortcut = checker.check(subject, payload, kNow, quick);
  emu::RecordCheck viaParser = checker.checkWithParser(subject, payload, kNow, parsed);

  require(viaShortcut.violation == viaParser.violation && viaShortcut.reason == viaParser.reason,
          "the canonical shortcut judges as the parser does");
  if (viaParser.ok()) {
    requireSound(subject, payload, viaShortcut, quick);
    requireSound(subject, payload, viaParser, parsed);
    requireTheLimitOnBothPaths(checker, parsed, size);
  } else {
    require(!viaParser.reason.empty(), "every violation names its reason");
  }
  return 0;
}

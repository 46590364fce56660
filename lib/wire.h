// A health record as it travels: the subject it is published on, the bytes
// of its payload, and the text a person is shown for its values. The
// emulator writes records with these; a consumer reads subjects with them
// and holds a payload to what the encoder would have written.

#pragma once

#include <string>
#include <string_view>

#include "lib/node.h"

namespace emu {

// Every record's subject is this prefix and its node ID.
inline constexpr std::string_view kSubjectPrefix = "korvo.metrics.";

// "korvo.metrics.<node id>".
std::string subjectFor(std::string_view nodeID);
// The same text from a small per-thread store of the subjects made so far,
// so that a publisher's steady fleet costs no allocation. Valid until the
// next call on the same thread.
std::string_view keptSubjectFor(std::string_view nodeID);
// The node ID of a subject korvo.metrics.<id> with one non-empty token
// after the prefix, or empty.
std::string_view nodeIDOfSubject(std::string_view subject);

// The payload: node_id, ts, status, active_calls, max_calls, idle_cpu,
// load_avg, call_failure_rate, in that order, without whitespace. Returns
// false, with `payload` empty and the encoder's complaint in `error`, when
// a float is NaN or infinite.
bool encodePayload(const nodeMetric& m, std::string& payload, std::string& error);
// The same payload appended to `out`, for a publisher that writes it where
// it is held; on failure `out` is left as it was.
bool appendPayload(const nodeMetric& m, std::string& out, std::string& error);

// "calls=57/250 idle=63% load=0.47 fail=1.2% status=ok" appended to `line`:
// the record's values as the emulator's log line shows them, and as a
// consumer shows the same record.
void appendRecordValues(std::string& line, const nodeMetric& m);

// Appends the text printf's "%.<decimals>f" gives for v in the C locale,
// exact ties to the even digit included, for decimals from 0 to 2: the
// numbers of the values text.
void appendFixedDecimals(std::string& out, double v, int decimals);
std::string fixedDecimals(double v, int decimals);

// A number as the payload writes it ("63.48213467290122", "1e+21"), or "?"
// for NaN and the infinities, which no payload carries.
std::string numberText(double v);

}  // namespace emu

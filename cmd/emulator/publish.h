// Publication: a node's snapshot becomes one message on
// "korvo.metrics.<node id>" with a compact JSON payload, and one log line
// tells what was sent or why nothing was.

#pragma once

#include <string>
#include <string_view>

#include "lib/natsconn.h"
#include "lib/node.h"

namespace emu {

std::string subjectFor(std::string_view nodeID);

// The payload: node_id, ts, status, active_calls, max_calls, idle_cpu,
// load_avg, call_failure_rate, in that order, without whitespace. Returns
// false with the encoder's complaint in `error` when a float is NaN or
// infinite.
bool encodePayload(const nodeMetric& m, std::string& payload, std::string& error);

// "[emulator] → pbx-01: calls=57/250 idle=63% load=0.47 fail=1.2% status=ok"
std::string sentLine(const nodeMetric& m);
// The record's part of the sent line, "calls=57/250 idle=63% load=0.47
// fail=1.2% status=ok", appended to `line`: also how a consumer shows a
// record the way the emulator logged it.
void appendRecordValues(std::string& line, const nodeMetric& m);

// Appends the text printf's "%.<decimals>f" gives for v in the C locale,
// exact ties to the even digit included, for decimals from 0 to 2: the
// numbers of the sent line.
void appendFixedDecimals(std::string& out, double v, int decimals);
std::string encodeFailureLine(std::string_view nodeID, std::string_view error);
std::string refusalLine(std::string_view nodeID, std::string_view error);

// Logs the refusal line for a record the client refused after it was held.
void logLateRefusal(std::string_view subject, const std::string& error);

// Encodes and sends one snapshot and logs exactly one line about it. A record
// that fails is logged and dropped, never retried.
void publish(NatsConnection& nc, nodeMetric m);

// One fresh snapshot and publish() per node, in fleet order.
void publishAll(NatsConnection& nc, const Fleet& specs);

}  // namespace emu

// Publication: a node's snapshot is encoded (lib/wire.h) into one message on
// its subject and handed to the connection, and one log line tells what was
// sent or why nothing was.

#pragma once

#include <string>
#include <string_view>

#include "cmd/emulator/natsconn.h"
#include "lib/node.h"

namespace emu {

// "[emulator] → pbx-01: calls=57/250 idle=63% load=0.47 fail=1.2% status=ok"
std::string sentLine(const nodeMetric& m);
std::string encodeFailureLine(std::string_view nodeID, std::string_view error);
std::string refusalLine(std::string_view nodeID, std::string_view error);

// Logs the refusal line for a record the client refused after it was held.
void logLateRefusal(std::string_view nodeID, const std::string& error);

// Encodes and hands over one snapshot and logs exactly one line about it: the
// sent line once the connection holds it, or why it was not taken. A record
// that fails is logged and dropped, never retried. A record held and then
// refused by the client for good (the server's limit on payloads shrank
// across a reconnection) gets a second line later, the refusal line from
// logLateRefusal on the client's thread.
void publish(NatsConnection& nc, nodeMetric m);

// One fresh snapshot and publish() per node, in fleet order.
void publishAll(NatsConnection& nc, const Fleet& specs);

}  // namespace emu

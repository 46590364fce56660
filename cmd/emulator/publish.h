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
void logLateRefusal(std::string_view subject, const std::string& error);

// Encodes and sends one snapshot and logs exactly one line about it. A record
// that fails is logged and dropped, never retried.
void publish(NatsConnection& nc, nodeMetric m);

// One fresh snapshot and publish() per node, in fleet order.
void publishAll(NatsConnection& nc, const Fleet& specs);

}  // namespace emu

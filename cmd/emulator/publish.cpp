#include "cmd/emulator/publish.h"

#include "lib/logger.h"
#include "lib/wire.h"

namespace emu {

namespace {

// The sent line appended to `line`, so publish can build it in a kept buffer.
void appendSentLine(std::string& line, const nodeMetric& m) {
  line += "[emulator] \u2192 ";
  line += m.NodeID;
  line += ": ";
  appendRecordValues(line, m);
}

}  // namespace

std::string sentLine(const nodeMetric& m) {
  std::string line;
  appendSentLine(line, m);
  return line;
}

std::string encodeFailureLine(std::string_view nodeID, std::string_view error) {
  std::string line = "[emulator] ошибка сериализации ";
  line.append(nodeID).append(": ").append(error);
  return line;
}

std::string refusalLine(std::string_view nodeID, std::string_view error) {
  std::string line = "[emulator] ошибка публикации ";
  line.append(nodeID).append(": ").append(error);
  return line;
}

void logLateRefusal(std::string_view nodeID, const std::string& error) {
  logLine(refusalLine(nodeID, error));
}

// The payload is written where the connection holds it and the sent line
// where the log gathers it: neither is built elsewhere and copied.
void publish(NatsConnection& nc, nodeMetric m) {
  std::string error;
  if (!appendPayload(m, nc.beginRecord(keptSubjectFor(m.NodeID)), error)) {
    nc.dropRecord();
    logLine(encodeFailureLine(m.NodeID, error));
    return;
  }
  if (!nc.holdRecord(m.NodeID, error)) {
    logLine(refusalLine(m.NodeID, error));
    return;
  }
  appendSentLine(beginLogLine(), m);
  endLogLine();
}

void publishAll(NatsConnection& nc, const Fleet& specs) {
  for (const nodeSpec& node : specs) publish(nc, generate(node));
}

}  // namespace emu

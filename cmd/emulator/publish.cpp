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

// What each thread that publishes keeps from record to record: the payload
// and log line buffers, so that once they have grown to size a record costs
// no allocation.
struct RecordBuffers {
  std::string payload;
  std::string line;
};

RecordBuffers& threadRecordBuffers() {
  thread_local RecordBuffers buffers;
  return buffers;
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

void publish(NatsConnection& nc, nodeMetric m) {
  RecordBuffers& buffers = threadRecordBuffers();
  std::string error;
  if (!encodePayload(m, buffers.payload, error)) {
    logLine(encodeFailureLine(m.NodeID, error));
    return;
  }
  if (!nc.publish(m.NodeID, keptSubjectFor(m.NodeID), buffers.payload, error)) {
    logLine(refusalLine(m.NodeID, error));
    return;
  }
  buffers.line.clear();
  appendSentLine(buffers.line, m);
  logLine(buffers.line);
}

void publishAll(NatsConnection& nc, const Fleet& specs) {
  for (const nodeSpec& node : specs) publish(nc, generate(node));
}

}  // namespace emu

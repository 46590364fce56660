#include "cmd/emulator/publish.h"

#include <charconv>
#include <limits>

#include "lib/json.h"
#include "lib/logger.h"

namespace emu {

namespace {

bool appendFloatMember(std::string& out, std::string_view key, double v, std::string& error) {
  out.append(key);
  if (appendJSONFloat(out, v)) return true;
  error = unsupportedFloatError(v);
  return false;
}

// The widest %.2f text: a sign, the integer digits of the largest double, the
// point and two decimals.
constexpr std::size_t kWidestFixed = 1 + (std::numeric_limits<double>::max_exponent10 + 1) + 1 + 2;

// The text printf's %.<decimals>f gives in the C locale, exact ties to the
// even digit included: std::to_chars with a precision is defined as that
// text, and it skips printf's format parsing and multi-precision conversion,
// which made up most of the cost of a record's log line.
void appendRounded(std::string& out, double v, int decimals) {
  char text[kWidestFixed];
  auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
  out.append(text, result.ptr);
}

// The sent line appended to `line`, so publish can build it in a kept buffer.
void appendSentLine(std::string& line, const nodeMetric& m) {
  line += "[emulator] \u2192 ";
  line += m.NodeID;
  line += ": calls=";
  appendJSONInteger(line, m.ActiveCalls);
  line += '/';
  appendJSONInteger(line, m.MaxCalls);
  line += " idle=";
  appendRounded(line, m.IdleCPU, 0);
  line += "% load=";
  appendRounded(line, m.LoadAvg, 2);
  line += " fail=";
  appendRounded(line, m.CallFailureRate, 1);
  line += "% status=";
  line += m.Status;
}

constexpr std::string_view kSubjectPrefix = "korvo.metrics.";

void assignSubject(std::string& subject, std::string_view nodeID) {
  subject.assign(kSubjectPrefix).append(nodeID);
}

// A record's subject, payload and log line, kept from record to record by
// each thread that publishes: once they have grown to size, a record costs
// no allocation.
struct RecordBuffers {
  std::string subject;
  std::string payload;
  std::string line;
};

RecordBuffers& threadRecordBuffers() {
  thread_local RecordBuffers buffers;
  return buffers;
}

}  // namespace

std::string subjectFor(std::string_view nodeID) {
  std::string subject;
  assignSubject(subject, nodeID);
  return subject;
}

bool encodePayload(const nodeMetric& m, std::string& payload, std::string& error) {
  payload.clear();
  payload += "{\"node_id\":";
  appendJSONString(payload, m.NodeID);
  payload += ",\"ts\":";
  appendJSONInteger(payload, m.TS);
  payload += ",\"status\":";
  appendJSONString(payload, m.Status);
  payload += ",\"active_calls\":";
  appendJSONInteger(payload, m.ActiveCalls);
  payload += ",\"max_calls\":";
  appendJSONInteger(payload, m.MaxCalls);
  bool ok = appendFloatMember(payload, ",\"idle_cpu\":", m.IdleCPU, error) &&
            appendFloatMember(payload, ",\"load_avg\":", m.LoadAvg, error) &&
            appendFloatMember(payload, ",\"call_failure_rate\":", m.CallFailureRate, error);
  if (!ok) {
    payload.clear();
    return false;
  }
  payload += '}';
  return true;
}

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

void logLateRefusal(std::string_view subject, const std::string& error) {
  if (subject.substr(0, kSubjectPrefix.size()) == kSubjectPrefix) {
    subject.remove_prefix(kSubjectPrefix.size());
  }
  logLine(refusalLine(subject, error));
}

void publish(NatsConnection& nc, nodeMetric m) {
  RecordBuffers& buffers = threadRecordBuffers();
  std::string error;
  if (!encodePayload(m, buffers.payload, error)) {
    logLine(encodeFailureLine(m.NodeID, error));
    return;
  }
  assignSubject(buffers.subject, m.NodeID);
  if (!nc.publish(buffers.subject, buffers.payload, error)) {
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

#include "cmd/emulator/publish.h"

#include <cstdio>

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

}  // namespace

std::string subjectFor(std::string_view nodeID) {
  std::string subject = "korvo.metrics.";
  subject.append(nodeID);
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
  auto format = [&m](char* buf, std::size_t size) {
    return std::snprintf(buf, size,
                         ": calls=%lld/%lld idle=%.0f%% load=%.2f fail=%.1f%% status=",
                         static_cast<long long>(m.ActiveCalls),
                         static_cast<long long>(m.MaxCalls), m.IdleCPU, m.LoadAvg,
                         m.CallFailureRate);
  };
  std::string line = "[emulator] \u2192 ";
  line += m.NodeID;
  char numbers[256];
  int n = format(numbers, sizeof numbers);
  if (n < 0) n = 0;
  std::size_t length = static_cast<std::size_t>(n);
  if (length < sizeof numbers) {
    line.append(numbers, length);
  } else {
    // Only floats far beyond any fleet's range get this long under %.0f.
    std::size_t at = line.size();
    line.resize(at + length);
    format(line.data() + at, length + 1);
  }
  line += m.Status;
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

void publish(NatsConnection& nc, nodeMetric m) {
  std::string payload;
  std::string error;
  if (!encodePayload(m, payload, error)) {
    logLine(encodeFailureLine(m.NodeID, error));
    return;
  }
  error = nc.publish(subjectFor(m.NodeID), payload);
  if (!error.empty()) {
    logLine(refusalLine(m.NodeID, error));
    return;
  }
  logLine(sentLine(m));
}

void publishAll(NatsConnection& nc, const Fleet& specs) {
  for (const nodeSpec& node : specs) publish(nc, generate(node));
}

}  // namespace emu

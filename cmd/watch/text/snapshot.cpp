#include "cmd/watch/text/snapshot.h"

#include <cmath>

#include "cmd/watch/text/text_helpers.h"
#include "lib/json.h"
#include "lib/wire.h"

namespace emu {

namespace {

nodeMetric lastRecord(const NodeState& n) {
  nodeMetric m;
  m.NodeID = n.id;
  m.TS = n.last.ts;
  m.Status = n.last.status;
  m.ActiveCalls = n.last.activeCalls;
  m.MaxCalls = n.last.maxCalls;
  m.IdleCPU = n.last.idleCPU;
  m.LoadAvg = n.last.loadAvg;
  m.CallFailureRate = n.last.callFailureRate;
  return m;
}

void appendNode(std::string& out, const NodeState& n, Duration now) {
  out += "{\"node\":";
  appendJSONString(out, n.id);
  out += ",\"conditions\":[";
  bool first = true;
  for (Condition c : kAllConditions) {
    if (!n.on.has(c)) continue;
    if (!first) out += ',';
    first = false;
    appendJSONString(out, conditionName(c));
  }
  out += "],\"records\":";
  appendJSONInteger(out, n.records);
  out += ",\"violations\":";
  appendJSONInteger(out, n.violations);
  std::string record, error;
  bool heard = n.records > 0 && encodePayload(lastRecord(n), record, error);
  out += ",\"age_s\":";
  if (heard) {
    appendJSONSeconds(out, now - n.lastAt);
  } else {
    out += "null";
  }
  out += ",\"rate\":";
  if (heard) {
    // In thousandths: the figure is an estimate, its last digits noise.
    appendJSONFloat(out, std::round(n.gaps.arrivalRate(now - n.lastAt) * 1000) / 1000);
  } else {
    out += "null";
  }
  out += ",\"record\":";
  out += heard ? record : "null";
  out += '}';
}

}  // namespace

std::string snapshotJSON(const NodeTracker& tracker, Duration now, Duration wall) {
  std::string out = "{\"time\":";
  appendJSONString(out, utcTimeText(wall));
  out += ",\"event\":\"snapshot\",\"nodes\":[";
  bool first = true;
  for (const NodeState& n : tracker.nodes()) {
    if (!first) out += ',';
    first = false;
    appendNode(out, n, now);
  }
  out += "]}";
  return out;
}

}  // namespace emu

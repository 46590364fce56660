/*
 * Builds one JSON line from the tracker's nodes. snapshotJSON() opens the outer object and
 * appendNode() fills one element for each node, turning its last record back into the wire form
 * through lastRecord() and encodePayload().
 */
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

void appendNode(JSONObject&& o, const NodeState& n, Duration now) {
  o.string("node", n.id);
  {
    // The inner block ends the array before the next member of the same object is written.
    JSONArray conditions = o.array("conditions");
    for (Condition c : kAllConditions) {
      if (n.on.has(c)) conditions.string(conditionName(c));
    }
  }
  o.integer("records", n.records);
  o.integer("violations", n.violations);
  std::string record, error;
  // A record that cannot be encoded gives the same three nulls as a node never heard, so the keys
  // are present either way and the line stays valid JSON.
  if (n.records == 0 || !encodePayload(lastRecord(n), record, error)) {
    for (std::string_view key : {"age_s", "rate", "record"}) o.null(key);
    return;
  }
  o.seconds("age_s", now - n.lastAt);
  // In thousandths: the figure is an estimate, its last digits noise.
  o.number("rate", std::round(n.gaps.arrivalRate(now - n.lastAt) * 1000) / 1000);
  o.raw("record", record);
}

}  // namespace

std::string snapshotJSON(const NodeTracker& tracker, Duration now, Duration wall) {
  std::string out;
  JSONObject o(out);
  o.string("time", utcTimeText(wall));
  o.string("event", "snapshot");
  {
    JSONArray nodes = o.array("nodes");
    for (const NodeState& n : tracker.nodes()) appendNode(nodes.object(), n, now);
  }
  o.close();
  return out;
}

}  // namespace emu

#include "cmd/watch/text/metrics_page.h"

#include <string_view>

#include "cmd/watch/text/prometheus_text.h"

namespace emu {

namespace {

double count(std::int64_t n) { return static_cast<double>(n); }

// Whole seconds and the fraction apart: the nanoseconds of a long span do
// not fit a double's digits.
double seconds(Duration d) {
  return count(d / kSecond) + static_cast<double>(d % kSecond) / kSecond;
}

void writeWatcher(PrometheusTextWriter& w, const WatchMetrics& m) {
  w.family("korvo_watch_build_info", "gauge",
           "Always 1; the version of emulator-watch in its label.");
  w.sample(1, {{"version", m.version}});
  w.family("korvo_watch_connected", "gauge",
           "1 while the watcher's own connection to NATS is up, else 0.");
  w.sample(m.connected ? 1 : 0);
  w.family("korvo_watch_outages_total", "counter", "Losses of the watcher's own connection.");
  w.sample(count(m.outages));
  w.family("korvo_watch_pauses_total", "counter",
           "Times the watcher's own process was stopped or frozen (SIGSTOP, a frozen machine) "
           "long enough that STALE was judged afresh after it.");
  w.sample(count(m.pauses));
  w.family("korvo_watch_paused_seconds_total", "counter",
           "Seconds the watcher's own process spent in those pauses, blind to the fleet.");
  w.sample(seconds(m.paused));
  w.family("korvo_watch_dropped_messages_total", "counter",
           "Messages the NATS client dropped because the watcher fell behind.");
  w.sample(count(m.dropped));
  w.family("korvo_watch_records_total", "counter", "Sound records received, of every node.");
  w.sample(count(m.records));
  w.family("korvo_watch_tracked_nodes", "gauge", "Nodes the watcher tracks now.");
  w.sample(count(static_cast<std::int64_t>(m.nodes.size())));
  w.family("korvo_watch_forgotten_nodes_total", "counter",
           "Nodes long STALE forgotten to make room for new ids under -max-nodes.");
  w.sample(count(m.forgotten));
  w.family("korvo_watch_refused_records_total", "counter",
           "Records of node ids not tracked because the -max-nodes limit was full.");
  w.sample(count(m.refusedRecords));
  w.family("korvo_watch_unnamed_violations_total", "counter",
           "Messages that broke the contract on a subject naming no node, by kind.");
  for (std::size_t k = 0; k < kViolationKindCount; ++k) {
    if (m.unnamedViolations[k] == 0) continue;
    w.sample(count(m.unnamedViolations[k]),
             {{"kind", violationToken(static_cast<ViolationKind>(k + 1))}});
  }
  if (!m.stream) return;
  w.family("korvo_watch_stream_last_sequence", "gauge",
           "The stream sequence of the last record judged, with -stream.");
  w.sample(static_cast<double>(m.stream->lastSequence));
  w.family("korvo_watch_stream_backlog_records", "gauge",
           "Records the stream holds that the watcher has yet to judge, with -stream.");
  w.sample(static_cast<double>(m.stream->backlog));
  if (!m.stream->acknowledged) return;
  w.family("korvo_watch_stream_acknowledged_sequence", "gauge",
           "The stream sequence up to which the server holds every record judged, with -durable.");
  w.sample(static_cast<double>(*m.stream->acknowledged));
}

// The names the client libraries give them, so that a watcher's own health
// is read as any exporter's.
void writeProcess(PrometheusTextWriter& w, const ProcessMetrics& p) {
  w.family("process_start_time_seconds", "gauge", "Start time of the process, Unix time.");
  w.sample(p.startTime);
  w.family("process_cpu_seconds_total", "counter", "User and system CPU time spent, seconds.");
  w.sample(p.cpuSeconds);
  w.family("process_resident_memory_bytes", "gauge", "Resident memory size, bytes.");
  w.sample(p.residentBytes);
  w.family("process_virtual_memory_bytes", "gauge", "Virtual memory size, bytes.");
  w.sample(p.virtualBytes);
  w.family("process_open_fds", "gauge", "Open file descriptors.");
  w.sample(p.openFds);
  if (p.maxFds) {
    w.family("process_max_fds", "gauge", "The limit of open file descriptors.");
    w.sample(*p.maxFds);
  }
}

// A node's values are current while it was heard and is not STALE.
bool current(const NodeMetrics& n) { return n.heard && !n.on.has(Condition::kStale); }

// One family at a time over every node: the format wants a family's
// samples together. Nodes never heard from, and STALE ones, have no
// current values to show.
template <typename Value>
void writeValues(PrometheusTextWriter& w, const WatchMetrics& m, std::string_view name,
                 std::string_view help, Value value) {
  w.family(name, "gauge", help);
  for (const NodeMetrics& n : m.nodes) {
    if (current(n)) w.sample(value(n), {{"node", n.id}});
  }
}

void writeNodes(PrometheusTextWriter& w, const WatchMetrics& m) {
  w.family("korvo_node_reporting", "gauge",
           "1 while the node's records arrive within its stale limit; 0 while STALE or MISSING.");
  for (const NodeMetrics& n : m.nodes) w.sample(current(n) ? 1 : 0, {{"node", n.id}});
  writeValues(
      w, m, "korvo_node_status_ok",
      "1 while the node's current record says status \"ok\", 0 for \"down\"; absent while STALE.",
      [](const NodeMetrics& n) { return std::string_view(n.last.status) == "ok" ? 1.0 : 0.0; });
  writeValues(w, m, "korvo_node_active_calls", "active_calls of the node's current record.",
              [](const NodeMetrics& n) { return count(n.last.activeCalls); });
  writeValues(w, m, "korvo_node_max_calls", "max_calls of the node's current record.",
              [](const NodeMetrics& n) { return count(n.last.maxCalls); });
  writeValues(w, m, "korvo_node_idle_cpu_ratio",
              "idle_cpu of the node's current record, as a ratio (0-1).",
              [](const NodeMetrics& n) { return n.last.idleCPU / 100; });
  writeValues(w, m, "korvo_node_load_average", "load_avg of the node's current record.",
              [](const NodeMetrics& n) { return n.last.loadAvg; });
  writeValues(w, m, "korvo_node_call_failure_ratio",
              "call_failure_rate of the node's current record, as a ratio (0-1).",
              [](const NodeMetrics& n) { return n.last.callFailureRate / 100; });
  writeValues(w, m, "korvo_node_record_timestamp_seconds",
              "ts of the node's current record, Unix time.",
              [](const NodeMetrics& n) { return count(n.last.ts); });
  // Kept while STALE: it says how long the silence is.
  w.family("korvo_node_last_arrival_timestamp_seconds", "gauge",
           "When the node's last sound record arrived, Unix time.");
  for (const NodeMetrics& n : m.nodes) {
    if (!n.heard) continue;
    w.sample(seconds(n.lastWall), {{"node", n.id}});
  }

  // Only the conditions raised: six zeros a node, most of a healthy fleet's
  // page, cost a scraper as much to store as any sample and tell nothing
  // that the absence of the series does not. A condition that ends leaves
  // the page, Prometheus marks its series stale, and the alert on it ends.
  w.family("korvo_node_condition", "gauge",
           "1 while the watcher holds the condition raised for the node; absent otherwise.");
  for (const NodeMetrics& n : m.nodes) {
    for (Condition c : kAllConditions) {
      if (n.on.has(c)) w.sample(1, {{"condition", conditionName(c)}, {"node", n.id}});
    }
  }
  // From a condition's first raise on: a counter that only ever read zero
  // tells no more than its absence, and a rule's rate() sees a series that
  // appears as one that grew from nothing.
  w.family("korvo_node_condition_seconds_total", "counter",
           "Seconds the watcher has held the condition raised for the node, up to its last "
           "judgement.");
  for (const NodeMetrics& n : m.nodes) {
    for (Condition c : kAllConditions) {
      if (!n.everOn.has(c)) continue;
      w.sample(seconds(n.timeOn[static_cast<std::size_t>(c)]),
               {{"condition", conditionName(c)}, {"node", n.id}});
    }
  }
  w.family("korvo_node_stale_limit_seconds", "gauge",
           "The silence after which the watcher holds the node STALE (MISSING, never heard): "
           "-stale, or learned from its gaps.");
  for (const NodeMetrics& n : m.nodes) w.sample(seconds(n.staleLimit), {{"node", n.id}});
  w.family("korvo_node_records_total", "counter", "Sound records received from the node.");
  for (const NodeMetrics& n : m.nodes) w.sample(count(n.records), {{"node", n.id}});
  // From a node's first late record on, as the violations: most nodes never
  // have one, and a zero a node would be a tenth of the page.
  w.family("korvo_node_late_records_total", "counter",
           "Records the node's publisher held through an outage, delivered late: neither "
           "violations nor current values.");
  for (const NodeMetrics& n : m.nodes) {
    if (n.lateRecords > 0) w.sample(count(n.lateRecords), {{"node", n.id}});
  }
  // Only the kinds a node has shown: nine zeros a node would multiply the
  // page for nothing.
  w.family("korvo_node_violations_total", "counter",
           "Records on the node's subject that broke the contract, by kind.");
  for (const NodeMetrics& n : m.nodes) {
    for (std::size_t k = 0; k < kViolationKindCount; ++k) {
      if (n.violations[k] == 0) continue;
      w.sample(count(n.violations[k]),
               {{"kind", violationToken(static_cast<ViolationKind>(k + 1))}, {"node", n.id}});
    }
  }
}

}  // namespace

std::string metricsPage(const WatchMetrics& m) {
  std::string out;
  out.reserve(256 + m.nodes.size() * 1024);
  PrometheusTextWriter w(out);
  writeWatcher(w, m);
  if (m.process) writeProcess(w, *m.process);
  writeNodes(w, m);
  return out;
}

}  // namespace emu

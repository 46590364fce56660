#include "cmd/watch/exporter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "lib/utf8.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

namespace emu {

namespace {

// The text format, written straight into one string. prometheus-cpp's own
// serializer goes through an ostream and printf for every sample and took
// about 250 ms for a page of 10,000 nodes, past what a scrape may take;
// this writes it in a fraction of that.
class PageWriter {
 public:
  explicit PageWriter(std::string& out) : out_(out) {}

  void family(std::string_view name, std::string_view type, std::string_view help) {
    name_ = name;
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    for (char c : help) {
      if (c == '\\') {
        out_ += "\\\\";
      } else if (c == '\n') {
        out_ += "\\n";
      } else {
        out_ += c;
      }
    }
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  // A sample of the current family; labels as name, value pairs.
  void sample(double value, std::initializer_list<std::pair<std::string_view, std::string_view>>
                                labels = {}) {
    out_ += name_;
    if (labels.size() > 0) {
      out_ += '{';
      bool first = true;
      for (const auto& [label, text] : labels) {
        if (!first) out_ += ',';
        first = false;
        out_ += label;
        out_ += "=\"";
        labelValue(text);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    number(value);
    out_ += '\n';
  }

 private:
  // The format takes only UTF-8 in a label, and one bad value makes the
  // whole page refused. A byte outside valid UTF-8 is shown as the text
  // \xHH and a backslash of the id as two, so that no id can read like
  // another's escape and two ids stay two series. The text format's own
  // escapes then apply on top.
  void labelValue(std::string_view text) {
    while (!text.empty()) {
      std::size_t length = utf8SequenceLength(text);
      if (length == 0) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        auto byte = static_cast<unsigned char>(text.front());
        out_ += "\\\\x";
        out_ += kHex[byte >> 4];
        out_ += kHex[byte & 0xF];
        length = 1;
      } else if (text.front() == '\\') {
        out_ += "\\\\\\\\";
      } else if (text.front() == '"') {
        out_ += "\\\"";
      } else if (text.front() == '\n') {
        out_ += "\\n";
      } else {
        out_.append(text.data(), length);
      }
      text.remove_prefix(length);
    }
  }

  // The shortest text that reads back as the same double; the format's own
  // words for the values that have no digits.
  void number(double v) {
    if (v != v) {
      out_ += "NaN";
    } else if (v == std::numeric_limits<double>::infinity()) {
      out_ += "+Inf";
    } else if (v == -std::numeric_limits<double>::infinity()) {
      out_ += "-Inf";
    } else {
      char buffer[32];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
      out_.append(buffer, end);
    }
  }

  std::string& out_;
  std::string_view name_;
};

double count(std::int64_t n) { return static_cast<double>(n); }

void writeWatcher(PageWriter& w, const WatchMetrics& m) {
  w.family("korvo_watch_build_info", "gauge",
           "Always 1; the version of emulator-watch in its label.");
  w.sample(1, {{"version", m.version}});
  w.family("korvo_watch_connected", "gauge",
           "1 while the watcher's own connection to NATS is up, else 0.");
  w.sample(m.connected ? 1 : 0);
  w.family("korvo_watch_outages_total", "counter", "Losses of the watcher's own connection.");
  w.sample(count(m.outages));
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
}

// The names the client libraries give them, so that a watcher's own health
// is read as any exporter's.
void writeProcess(PageWriter& w, const ProcessMetrics& p) {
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
void writeValues(PageWriter& w, const WatchMetrics& m, std::string_view name,
                 std::string_view help, Value value) {
  w.family(name, "gauge", help);
  for (const NodeMetrics& n : m.nodes) {
    if (current(n)) w.sample(value(n), {{"node", n.id}});
  }
}

void writeNodes(PageWriter& w, const WatchMetrics& m) {
  w.family("korvo_node_reporting", "gauge",
           "1 while the node's records arrive within its stale limit; 0 while STALE or MISSING.");
  for (const NodeMetrics& n : m.nodes) w.sample(current(n) ? 1 : 0, {{"node", n.id}});
  writeValues(w, m, "korvo_node_status_ok",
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
    // Whole seconds and the fraction apart: the nanoseconds since the epoch
    // do not fit a double's digits.
    w.sample(count(n.lastWall / kSecond) + static_cast<double>(n.lastWall % kSecond) / kSecond,
             {{"node", n.id}});
  }

  w.family("korvo_node_condition", "gauge",
           "1 while the watcher holds the condition raised for the node, else 0.");
  for (const NodeMetrics& n : m.nodes) {
    for (Condition c : kAllConditions) {
      w.sample(n.on.has(c) ? 1 : 0, {{"condition", conditionName(c)}, {"node", n.id}});
    }
  }
  w.family("korvo_node_records_total", "counter", "Sound records received from the node.");
  for (const NodeMetrics& n : m.nodes) w.sample(count(n.records), {{"node", n.id}});
  w.family("korvo_node_late_records_total", "counter",
           "Records the node's publisher held through an outage, delivered late: neither "
           "violations nor current values.");
  for (const NodeMetrics& n : m.nodes) w.sample(count(n.lateRecords), {{"node", n.id}});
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

// "a.b.c.d:port" or "[v6]:port", numeric only: the server's own syntax also
// reads suffixes and bare ports as options of its own, which an address
// given on the command line must not reach.
bool numericHostPort(const std::string& address, int& family) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    return false;
  }
  unsigned char buffer[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    family = AF_INET6;
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buffer) == 1;
  }
  family = AF_INET;
  return inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

}  // namespace

bool listenAddressValid(const std::string& address) {
  int family = 0;
  return numericHostPort(address, family);
}

std::string metricsPage(const WatchMetrics& m) {
  std::string out;
  out.reserve(256 + m.nodes.size() * 1024);
  PageWriter w(out);
  writeWatcher(w, m);
  if (m.process) writeProcess(w, *m.process);
  writeNodes(w, m);
  return out;
}

// The server is prometheus-cpp's: its listener, threads and HTTP. The page
// is answered from the request hook the server offers, by the listening
// port, since the hook carries no pointer of ours.
struct MetricsEndpoint::Parts {
  MetricsEndpoint::Source source;
  int family = AF_INET;
  int port = 0;
  std::unique_ptr<prometheus::Exposer> exposer;
};

namespace {

std::mutex endpointsMu;
std::map<int, MetricsEndpoint::Parts*>& endpoints() {
  static auto* byPort = new std::map<int, MetricsEndpoint::Parts*>();
  return *byPort;
}

void reply(mg_connection* conn, std::string_view status, std::string_view body) {
  std::string head = "HTTP/1.1 ";
  head += status;
  head += "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: ";
  head += std::to_string(body.size());
  head += "\r\nConnection: close\r\n\r\n";
  mg_write(conn, head.data(), head.size());
  if (!body.empty()) mg_write(conn, body.data(), body.size());
}

int answer(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  std::string_view uri = request->local_uri != nullptr ? request->local_uri : "";
  if (uri != "/metrics") {
    reply(conn, "404 Not Found", "not found: the page is /metrics\n");
    return 404;
  }
  MetricsEndpoint::Source source;
  {
    std::lock_guard<std::mutex> lock(endpointsMu);
    auto found = endpoints().find(request->server_port);
    if (found != endpoints().end()) source = found->second->source;
  }
  if (!source) {
    reply(conn, "503 Service Unavailable", "starting\n");
    return 503;
  }
  reply(conn, "200 OK", metricsPage(source()));
  return 200;
}

const CivetCallbacks* hooks() {
  static const CivetCallbacks callbacks = [] {
    CivetCallbacks c;
    c.begin_request = answer;
    return c;
  }();
  return &callbacks;
}

}  // namespace

std::unique_ptr<MetricsEndpoint> MetricsEndpoint::open(const std::string& address, Source source,
                                                       std::string& error) {
  auto parts = std::make_unique<Parts>();
  if (!numericHostPort(address, parts->family)) {
    error = "адрес " + address + " не вида host:port с числовым адресом";
    return nullptr;
  }
  parts->source = std::move(source);
  try {
    parts->exposer = std::make_unique<prometheus::Exposer>(
        std::vector<std::string>{"listening_ports", address, "num_threads", "2"}, hooks());
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  std::vector<int> ports = parts->exposer->GetListeningPorts();
  parts->port = ports.empty() ? 0 : ports.front();
  {
    std::lock_guard<std::mutex> lock(endpointsMu);
    endpoints()[parts->port] = parts.get();
  }
  return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(std::move(parts)));
}

MetricsEndpoint::MetricsEndpoint(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// The server's accepting thread looks at the stop request only when a
// connection comes or after a wait of 2 s, so while it stops, a connection
// is made to it every few milliseconds to end that wait. Once it has
// stopped no scrape is left to reach the source.
MetricsEndpoint::~MetricsEndpoint() {
  {
    std::lock_guard<std::mutex> lock(endpointsMu);
    endpoints().erase(parts_->port);
  }
  std::atomic<bool> stopped = false;
  std::thread nudge([&] {
    while (!stopped.load()) {
      int fd = socket(parts_->family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (parts_->family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(parts_->port));
        a.sin6_addr = in6addr_loopback;
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(parts_->port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  parts_->exposer.reset();
  stopped = true;
  nudge.join();
}

int MetricsEndpoint::port() const { return parts_->port; }

}  // namespace emu

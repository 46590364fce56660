#include "cmd/watch/io/metrics_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string_view>

#include <microhttpd.h>
#include <netdb.h>
#include <zlib.h>

#include "lib/utf8.h"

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

// -listen's value, taken apart: "host:port", "[v6]:port", or ":port" for
// every address. The host may be a name ("localhost"), looked up when the
// endpoint opens.
struct ListenAddress {
  std::string host;  // without brackets; empty: every address
  std::string port;
};

std::optional<ListenAddress> splitAddress(const std::string& address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  ListenAddress out{address.substr(0, colon), address.substr(colon + 1)};
  const std::string& port = out.port;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    return std::nullopt;
  }
  std::string& host = out.host;
  if (host.starts_with('[') || host.ends_with(']')) {
    unsigned char buffer[16];
    if (host.size() < 2 || !host.starts_with('[') || !host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
    if (inet_pton(AF_INET6, host.c_str(), buffer) != 1) return std::nullopt;
  } else if (host.find_first_of(":[] \t/") != std::string::npos) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

bool listenAddressValid(const std::string& address) { return splitAddress(address).has_value(); }

std::string metricsPage(const WatchMetrics& m) {
  std::string out;
  out.reserve(256 + m.nodes.size() * 1024);
  PageWriter w(out);
  writeWatcher(w, m);
  if (m.process) writeProcess(w, *m.process);
  writeNodes(w, m);
  return out;
}

// At the level that costs least for what it saves on a text this
// repetitive.
std::optional<std::string> gzipped(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

namespace {

// Whether the scraper takes gzip: a "gzip" coding in Accept-Encoding not
// turned away with q=0.
bool acceptsGzip(std::string_view accept) {
  while (!accept.empty()) {
    std::size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    std::size_t semicolon = item.find(';');
    std::string_view coding = item.substr(0, semicolon);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (coding != "gzip" && coding != "x-gzip") continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view params = item.substr(semicolon + 1);
    std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view weight = params.substr(q + 2);
    return !(weight.starts_with("0") && weight.find_first_of("123456789") == std::string_view::npos);
  }
  return false;
}

// Why a socket could not be had, in the watcher's words.
std::string listenError(int why) {
  switch (why) {
    case EADDRINUSE: return "адрес уже занят";
    case EACCES: return "нет прав на этот порт";
    case EADDRNOTAVAIL: return "такого адреса нет на этой машине";
    default: return std::string("не удалось слушать: ") + std::strerror(why);
  }
}

// Whether a socket of this family cannot be had at all here, so that the
// next address may be tried: a kernel without IPv6 refuses the family, or
// has no address of it to bind.
bool familyUnavailable(int why) {
  return why == EAFNOSUPPORT || why == EPROTONOSUPPORT || why == EADDRNOTAVAIL;
}

// A socket listening on `address`, or -1 with errno set. `dualStack` takes
// IPv4 peers on an IPv6 socket as well.
int listenSocket(const sockaddr* address, socklen_t length, bool dualStack) {
  int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1, off = 0;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      (!dualStack || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) &&
      bind(fd, address, length) == 0 && listen(fd, 64) == 0) {
    return fd;
  }
  int why = errno;
  close(fd);
  errno = why;
  return -1;
}

struct Candidate {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool dualStack = false;
};

// The addresses to try, best first: for every address, IPv6's any-address
// taking IPv4 too, then IPv4's alone for a host without IPv6; for a host,
// each of its addresses in the resolver's order.
std::vector<Candidate> candidates(const ListenAddress& address, std::string& error) {
  if (address.host.empty()) {
    // Both any-addresses, without asking the resolver which families the
    // host has: the socket itself says whether IPv6 is there.
    in_port_t port = htons(static_cast<std::uint16_t>(std::stoi(address.port)));
    Candidate six{.length = sizeof(sockaddr_in6), .dualStack = true};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&six.address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    v6->sin6_port = port;
    Candidate four{.length = sizeof(sockaddr_in)};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&four.address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = port;
    return {six, four};
  }
  std::vector<Candidate> out;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    error = "не найден адрес " + address.host;
    return out;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Candidate c;
    std::memcpy(&c.address, a->ai_addr, a->ai_addrlen);
    c.length = a->ai_addrlen;
    out.push_back(c);
  }
  freeaddrinfo(found);
  return out;
}

// A listening socket of ours, so that the reasons it fails are told in the
// watcher's words and ":port" takes IPv4 and IPv6 alike where the host has
// both, and IPv4 where it has no IPv6. Only a family the host lacks moves
// on to the next address: a port taken or refused is the answer.
int listenOn(const ListenAddress& address, std::string& error) {
  int why = 0;
  for (const Candidate& c : candidates(address, error)) {
    int fd = listenSocket(reinterpret_cast<const sockaddr*>(&c.address), c.length, c.dualStack);
    if (fd >= 0) return fd;
    why = errno;
    if (!familyUnavailable(why)) break;
  }
  if (why != 0) error = listenError(why);
  return -1;
}

sockaddr_storage boundAddress(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return bound;
}

int portOf(const sockaddr_storage& bound) {
  if (bound.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

// The host of the page's URL: as -listen gave it, or, for every address,
// the any-address of the family the socket has.
std::string urlHost(const std::string& address, const sockaddr_storage& bound) {
  std::string host = address.substr(0, address.rfind(':'));
  if (!host.empty()) return host;
  return bound.ss_family == AF_INET6 ? "[::]" : "0.0.0.0";
}

MHD_Result queue(MHD_Connection* connection, unsigned status, const std::string& body,
                 std::initializer_list<std::pair<const char*, const char*>> headers) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : headers) MHD_add_response_header(response, name, value);
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

constexpr const char* kTextFormat = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace

// The server is libmicrohttpd's, one thread polling every connection with
// epoll: a connection that is idle or slow costs a slot, never a scrape's
// turn, and those silent past the timeout are closed.
struct MetricsEndpoint::Parts {
  MetricsEndpoint::Source source;
  int port = 0;
  std::string host;
  MHD_Daemon* daemon = nullptr;

  static MHD_Result answer(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char*, std::size_t*, void**) {
    std::string_view verb = method;
    if (verb != "GET" && verb != "HEAD") {
      return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n",
                   {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}, {MHD_HTTP_HEADER_CONTENT_TYPE, kTextFormat}});
    }
    if (std::string_view(url) != "/metrics") {
      return queue(connection, MHD_HTTP_NOT_FOUND, "not found: the page is /metrics\n",
                   {{MHD_HTTP_HEADER_CONTENT_TYPE, kTextFormat}});
    }
    std::string page = metricsPage(static_cast<Parts*>(self)->source());
    const char* accept =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    if (accept != nullptr && acceptsGzip(accept)) {
      if (std::optional<std::string> packed = gzipped(page)) {
        return queue(connection, MHD_HTTP_OK, *packed,
                     {{MHD_HTTP_HEADER_CONTENT_TYPE, kTextFormat},
                      {MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip"},
                      {MHD_HTTP_HEADER_VARY, "Accept-Encoding"}});
      }
    }
    return queue(connection, MHD_HTTP_OK, page,
                 {{MHD_HTTP_HEADER_CONTENT_TYPE, kTextFormat}, {MHD_HTTP_HEADER_VARY, "Accept-Encoding"}});
  }
};

std::unique_ptr<MetricsEndpoint> MetricsEndpoint::open(const std::string& address, Source source,
                                                       std::string& error) {
  std::optional<ListenAddress> parts_of = splitAddress(address);
  if (!parts_of) {
    error = "адрес " + address + " не вида host:port, [v6]:port или :port";
    return nullptr;
  }
  int fd = listenOn(*parts_of, error);
  if (fd < 0) return nullptr;
  auto parts = std::make_unique<Parts>();
  parts->source = std::move(source);
  sockaddr_storage bound = boundAddress(fd);
  parts->port = portOf(bound);
  parts->host = urlHost(address, bound);
  parts->daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &Parts::answer, parts.get(),
                                   MHD_OPTION_LISTEN_SOCKET, fd,
                                   MHD_OPTION_CONNECTION_TIMEOUT, 10u,
                                   MHD_OPTION_CONNECTION_LIMIT, 512u, MHD_OPTION_END);
  if (parts->daemon == nullptr) {
    close(fd);
    error = "не удалось запустить HTTP-сервер";
    return nullptr;
  }
  return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(std::move(parts)));
}

MetricsEndpoint::MetricsEndpoint(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// The polling thread is woken through its own pipe and ends at once; once
// it has, no scrape is left to reach the source.
MetricsEndpoint::~MetricsEndpoint() { MHD_stop_daemon(parts_->daemon); }

int MetricsEndpoint::port() const { return parts_->port; }

const std::string& MetricsEndpoint::host() const { return parts_->host; }

}  // namespace emu

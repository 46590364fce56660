/*
 * Checks the metrics page as text and the HTTP endpoint that serves it. The page tests build a
 * WatchMetrics, by hand or from fleet(), pass it to metricsPage and look for whole lines with
 * hasLine, or for the absence of a series. The endpoint tests open a real listener on the loopback
 * address at a port the system picks and scrape it over a plain socket with httpGet. fleet() is
 * shared by both groups, so a changed figure there must be changed in the expected lines too.
 */
#include "cmd/watch/exporter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

namespace emu {
namespace {

// Four nodes, one for each state the page treats differently: pbx-03 reporting "ok", pbx-02
// reporting "down", pbx-09 never heard from and pbx-04 STALE. Each call builds a new value, so a
// test may alter its copy freely.
WatchMetrics fleet() {
  WatchMetrics m;
  m.version = "1.2.3";
  m.connected = true;
  m.records = 41;
  m.dropped = 2;
  m.outages = 1;
  m.refusedRecords = 5;
  // Violation kinds count from 1 and the array from 0, hence the minus one; the page adds it back
  // when it names the kind.
  m.unnamedViolations[static_cast<std::size_t>(ViolationKind::kSubject) - 1] = 3;
  NodeMetrics up;
  up.id = "pbx-03";
  up.heard = true;
  // In order: ts, active calls, max calls, idle CPU in percent, load average, call failure rate in
  // percent, status.
  up.last = {1767225600, 250, 250, 10.5, 5, 0.4, "ok"};
  // A quarter second is exact in a double, so the page can be expected to end in .25 with no
  // rounding.
  up.lastWall = 1767225600 * kSecond + 250 * kMillisecond;
  up.on.add(Condition::kOverload);
  up.records = 41;
  up.violations[static_cast<std::size_t>(ViolationKind::kCanonical) - 1] = 2;
  up.lateRecords = 7;
  // A copy keeps the arrival time, the record count and OVERLOAD; the lines below reset only what
  // must differ, among them the violations, whose absence is tested.
  NodeMetrics down = up;
  down.id = "pbx-02";
  down.lateRecords = 0;
  down.last.status = "down";
  down.violations = {};
  NodeMetrics silent;
  silent.id = "pbx-09";
  // Heard, overloaded when it fell silent, and STALE now: the tracker has
  // ended its value conditions.
  NodeMetrics stale = up;
  stale.id = "pbx-04";
  // Clears the OVERLOAD copied from `up` before STALE is added, so the two never stand together
  // here.
  stale.on = {};
  stale.on.add(Condition::kStale);
  stale.violations = {};
  m.nodes = {up, down, silent, stale};
  return m;
}

// The newlines on both sides make this a match of a whole line: a sample of 25 is not found in one
// of 250. The page's very first line has no newline before it and cannot be found this way.
bool hasLine(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos;
}

// The percentages leave the page as ratios: idle CPU 10.5 is shown as 0.105 and a failure rate of
// 0.4 as 0.004.
TEST(MetricsPage, ShowsEachNodesLastValuesInBaseUnitsAndItsTallies) {
  std::string page = metricsPage(fleet());
  for (const char* line : {
           "korvo_node_status_ok{node=\"pbx-03\"} 1",
           "korvo_node_status_ok{node=\"pbx-02\"} 0",
           "korvo_node_reporting{node=\"pbx-03\"} 1",
           "korvo_node_reporting{node=\"pbx-02\"} 1",
           "korvo_node_active_calls{node=\"pbx-03\"} 250",
           "korvo_node_max_calls{node=\"pbx-03\"} 250",
           "korvo_node_idle_cpu_ratio{node=\"pbx-03\"} 0.105",
           "korvo_node_load_average{node=\"pbx-03\"} 5",
           "korvo_node_call_failure_ratio{node=\"pbx-03\"} 0.004",
           "korvo_node_record_timestamp_seconds{node=\"pbx-03\"} 1767225600",
           "korvo_node_last_arrival_timestamp_seconds{node=\"pbx-03\"} 1767225600.25",
           "korvo_node_condition{condition=\"OVERLOAD\",node=\"pbx-03\"} 1",
           "korvo_node_condition{condition=\"DOWN\",node=\"pbx-03\"} 0",
           "korvo_node_records_total{node=\"pbx-03\"} 41",
           "korvo_node_violations_total{kind=\"canonical\",node=\"pbx-03\"} 2",
           "korvo_node_late_records_total{node=\"pbx-03\"} 7",
           "korvo_node_late_records_total{node=\"pbx-02\"} 0",
           "# TYPE korvo_node_late_records_total counter",
           "# TYPE korvo_node_violations_total counter",
           "# TYPE korvo_node_idle_cpu_ratio gauge",
       }) {
    EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  }
  // Only the kinds a node has shown are there.
  EXPECT_EQ(page.find("korvo_node_violations_total{kind=\"canonical\",node=\"pbx-02\"}"),
            std::string::npos);
}

TEST(MetricsPage, ANodeNeverHeardFromHasItsConditionsAndCountButNoValues) {
  std::string page = metricsPage(fleet());
  EXPECT_TRUE(hasLine(page, "korvo_node_records_total{node=\"pbx-09\"} 0"));
  EXPECT_TRUE(hasLine(page, "korvo_node_condition{condition=\"STALE\",node=\"pbx-09\"} 0"));
  EXPECT_TRUE(hasLine(page, "korvo_node_reporting{node=\"pbx-09\"} 0"));
  for (const char* name : {"korvo_node_status_ok", "korvo_node_active_calls",
                           "korvo_node_record_timestamp_seconds",
                           "korvo_node_last_arrival_timestamp_seconds"}) {
    // The label is part of the search because the family's name is on the page anyway, in its HELP
    // and TYPE lines and in other nodes' samples.
    EXPECT_EQ(page.find(std::string(name) + "{node=\"pbx-09\"}"), std::string::npos) << name;
  }
}

// Its last values are not current: they leave the page, so that Prometheus
// marks them stale and the alerts on them end, while its silence shows.
TEST(MetricsPage, AStaleNodeShowsNoValuesButItsSilenceAndLastArrival) {
  std::string page = metricsPage(fleet());
  for (const char* line : {
           "korvo_node_reporting{node=\"pbx-04\"} 0",
           "korvo_node_condition{condition=\"STALE\",node=\"pbx-04\"} 1",
           "korvo_node_condition{condition=\"OVERLOAD\",node=\"pbx-04\"} 0",
           "korvo_node_last_arrival_timestamp_seconds{node=\"pbx-04\"} 1767225600.25",
           "korvo_node_records_total{node=\"pbx-04\"} 41",
       }) {
    EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  }
  // These seven are the families written through writeValues, which skips a node that is not
  // current. The last arrival is written apart and stays.
  for (const char* name :
       {"korvo_node_status_ok", "korvo_node_active_calls", "korvo_node_max_calls",
        "korvo_node_idle_cpu_ratio", "korvo_node_load_average", "korvo_node_call_failure_ratio",
        "korvo_node_record_timestamp_seconds"}) {
    EXPECT_EQ(page.find(std::string(name) + "{node=\"pbx-04\"}"), std::string::npos) << name;
  }
}

// No series ending in _up may read 1 for a node that is silent: Prometheus's
// own `up` is of the scrape, and a reader takes any _up for it.
TEST(MetricsPage, NoSeriesEndingInUpReadsOneForASilentNode) {
  std::string page = metricsPage(fleet());
  // Visits each labelled sample whose name ends in _up and cuts out the rest of its line, where
  // the node's id would be. Any such line for the two silent nodes fails, whatever its value.
  for (std::size_t at = page.find("_up{"); at != std::string::npos; at = page.find("_up{", at + 1)) {
    std::string line = page.substr(at, page.find('\n', at) - at);
    EXPECT_EQ(line.find("pbx-04"), std::string::npos) << line;
    EXPECT_EQ(line.find("pbx-09"), std::string::npos) << line;
  }
  EXPECT_EQ(page.find("korvo_node_up"), std::string::npos);
}

TEST(MetricsPage, ShowsTheWatchersOwnFigures) {
  WatchMetrics m = fleet();
  // fleet() does not set this one, so it is given a value here to tell its line from a default.
  m.forgotten = 7;
  std::string page = metricsPage(m);
  for (const char* line : {
           "korvo_watch_build_info{version=\"1.2.3\"} 1",
           "korvo_watch_connected 1",
           "korvo_watch_outages_total 1",
           "korvo_watch_dropped_messages_total 2",
           "korvo_watch_records_total 41",
           "korvo_watch_tracked_nodes 4",
           "korvo_watch_refused_records_total 5",
           "korvo_watch_forgotten_nodes_total 7",
           "# TYPE korvo_watch_forgotten_nodes_total counter",
           "korvo_watch_unnamed_violations_total{kind=\"subject\"} 3",
       }) {
    EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  }
  // A second fleet, since the connection gauge has to be seen at 0 as well as at 1.
  WatchMetrics cut = fleet();
  cut.connected = false;
  EXPECT_TRUE(hasLine(metricsPage(cut), "korvo_watch_connected 0"));
}

TEST(MetricsPage, ShowsTheProcessFiguresUnderTheClientLibrariesNames) {
  WatchMetrics m = fleet();
  // fleet() leaves `process` unset, and metricsPage then skips the whole group, HELP and TYPE
  // lines included.
  EXPECT_EQ(metricsPage(m).find("process_"), std::string::npos) << "none when /proc was not read";
  m.process = ProcessMetrics{1767225600.5, 12.25, 8388608, 268435456, 11, 1024};
  std::string page = metricsPage(m);
  for (const char* line : {
           "process_start_time_seconds 1767225600.5",
           "process_cpu_seconds_total 12.25",
           "# TYPE process_cpu_seconds_total counter",
           "process_resident_memory_bytes 8388608",
           "process_virtual_memory_bytes 268435456",
           "process_open_fds 11",
           "process_max_fds 1024",
       }) {
    EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  }
  // An empty limit drops the family altogether instead of showing a made-up number.
  m.process->maxFds = std::nullopt;
  EXPECT_EQ(metricsPage(m).find("process_max_fds"), std::string::npos) << "unlimited";
}

// The label as the page writes it: the id's bad bytes and backslashes as
// text, then the format's escapes.
TEST(MetricsPage, EscapesANodeIdInItsLabelAsValidUTF8KeepingIdsApart) {
  struct Case {
    std::string id;
    std::string label;
  };
  // One backslash in an id becomes two as text and four once the format's escapes apply. So the
  // byte FF gives two backslashes before xFF, while an id that spells out \xFF gives four, and the
  // two stay apart. A cut sequence and an overlong one are escaped byte by byte; valid Cyrillic
  // passes unchanged.
  const Case cases[] = {
      {"a\"b", R"(a\"b)"},
      {"a\\c", R"(a\\\\c)"},
      {"bad\xff", R"(bad\\xFF)"},
      {"bad\\xFF", R"(bad\\\\xFF)"},
      {"cut\xd0", R"(cut\\xD0)"},
      {"\xc0\xafover", R"(\\xC0\\xAFover)"},
      {"узел-1", "узел-1"},
  };
  WatchMetrics m;
  for (const Case& c : cases) {
    // Only the id is set: the records family has a sample for every node, heard or not, so the
    // label shows up there with a count of 0.
    NodeMetrics n;
    n.id = c.id;
    m.nodes.push_back(n);
  }
  std::string page = metricsPage(m);
  for (const Case& c : cases) {
    EXPECT_TRUE(hasLine(page, "korvo_node_records_total{node=\"" + c.label + "\"} 0"))
        << c.label << "\n" << page;
  }
}

// One GET of `path` on 127.0.0.1:port; the whole answer, head and body.
std::string httpGet(int port, const std::string& path) {
  // A failed connect or a short write gives an empty string, which the callers' searches for
  // expected text then report.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return {};
  }
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return {};
  }
  std::string answer;
  // A read returns whatever has arrived, so the pieces are joined until the server closes the
  // connection, which its "Connection: close" announces. A read error also ends the loop and
  // leaves what came before it.
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

TEST(MetricsEndpoint, ServesAFreshPageOnEveryScrape) {
  // Atomic because the source runs on a server thread. It is declared before the endpoint and so
  // outlives it: the endpoint's destructor stops the server before the counter the lambda refers
  // to is gone.
  std::atomic<int> scrapes = 0;
  std::string error;
  auto endpoint = MetricsEndpoint::open(
      "127.0.0.1:0",
      [&] {
        WatchMetrics m = fleet();
        // The count rises only when the source is called, so 1 and then 2 on the page prove that
        // each scrape asked for new metrics.
        m.records = ++scrapes;
        return m;
      },
      error);
  ASSERT_NE(endpoint, nullptr) << error;
  ASSERT_GT(endpoint->port(), 0);

  std::string first = httpGet(endpoint->port(), "/metrics");
  EXPECT_NE(first.find("200 OK"), std::string::npos) << first;
  EXPECT_NE(first.find("Content-Type: text/plain"), std::string::npos) << first;
  EXPECT_NE(first.find("\nkorvo_watch_records_total 1\n"), std::string::npos) << first;
  std::string second = httpGet(endpoint->port(), "/metrics");
  EXPECT_NE(second.find("\nkorvo_watch_records_total 2\n"), std::string::npos) << second;
  EXPECT_NE(second.find("\nkorvo_node_active_calls{node=\"pbx-03\"} 250\n"), std::string::npos);
  // Any path but /metrics gets a 404 whose body holds no series.
  EXPECT_EQ(httpGet(endpoint->port(), "/").find("korvo_"), std::string::npos);
}

TEST(MetricsEndpoint, RefusesAnAddressItCannotTakeWithTheReason) {
  std::string error;
  // Held to the end of the test: its port has to stay taken for the `busy` case to fail.
  auto taken = MetricsEndpoint::open("127.0.0.1:0", [] { return WatchMetrics{}; }, error);
  ASSERT_NE(taken, nullptr) << error;
  std::string busy = "127.0.0.1:" + std::to_string(taken->port());
  // `busy` is well formed and fails only when the server tries to listen, so its reason comes from
  // the exception. The others are refused by numericHostPort before a server is made: no colon, a
  // host name, a letter in the port, a port over 65535, an empty port, and a bracket left open.
  for (const std::string& address :
       {busy, std::string("9464"), std::string("localhost:9464"), std::string("127.0.0.1:9464s"),
        std::string("127.0.0.1:99999"), std::string("127.0.0.1:"), std::string("[::1:9464")}) {
    // Emptied each time, so that every refusal has to supply its own reason.
    error.clear();
    EXPECT_EQ(MetricsEndpoint::open(address, [] { return WatchMetrics{}; }, error), nullptr)
        << address;
    EXPECT_FALSE(error.empty()) << address;
  }
}

}  // namespace
}  // namespace emu

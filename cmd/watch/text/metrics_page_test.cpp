#include "cmd/watch/text/metrics_page.h"

#include <gtest/gtest.h>

#include "tests/support/sample_watch_metrics.h"

namespace emu {
namespace {

using testing::fleet;

bool hasLine(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos;
}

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
           "korvo_node_records_total{node=\"pbx-03\"} 41",
           "korvo_node_violations_total{kind=\"canonical\",node=\"pbx-03\"} 2",
           "korvo_node_late_records_total{node=\"pbx-03\"} 7",
           "# TYPE korvo_node_late_records_total counter",
           "# TYPE korvo_node_violations_total counter",
           "# TYPE korvo_node_idle_cpu_ratio gauge",
       }) {
    EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  }
  // Only the kinds a node has shown are there, and late records once it has
  // had one.
  EXPECT_EQ(page.find("korvo_node_violations_total{kind=\"canonical\",node=\"pbx-02\"}"),
            std::string::npos);
  EXPECT_EQ(page.find("korvo_node_late_records_total{node=\"pbx-02\"}"), std::string::npos);
}

TEST(MetricsPage, ANodeNeverHeardFromHasItsConditionsAndCountButNoValues) {
  std::string page = metricsPage(fleet());
  EXPECT_TRUE(hasLine(page, "korvo_node_records_total{node=\"pbx-09\"} 0"));
  EXPECT_TRUE(hasLine(page, "korvo_node_reporting{node=\"pbx-09\"} 0"));
  for (const char* name : {"korvo_node_status_ok", "korvo_node_active_calls",
                           "korvo_node_record_timestamp_seconds",
                           "korvo_node_last_arrival_timestamp_seconds"}) {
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
           "korvo_node_last_arrival_timestamp_seconds{node=\"pbx-04\"} 1767225600.25",
           "korvo_node_records_total{node=\"pbx-04\"} 41",
       }) {
    EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  }
  for (const char* name :
       {"korvo_node_status_ok", "korvo_node_active_calls", "korvo_node_max_calls",
        "korvo_node_idle_cpu_ratio", "korvo_node_load_average", "korvo_node_call_failure_ratio",
        "korvo_node_record_timestamp_seconds"}) {
    EXPECT_EQ(page.find(std::string(name) + "{node=\"pbx-04\"}"), std::string::npos) << name;
  }
}

// A condition series is there, reading 1, exactly while the condition is
// raised: a node with none raised has none on the page.
TEST(MetricsPage, ShowsOnlyTheConditionsRaised) {
  WatchMetrics m = fleet();
  m.nodes[2].on.add(Condition::kMissing);
  m.nodes[1].on.add(Condition::kDown);
  m.nodes[1].on.add(Condition::kFailHigh);
  std::string page = metricsPage(m);
  for (const NodeMetrics& n : m.nodes) {
    for (Condition c : kAllConditions) {
      std::string series = "korvo_node_condition{condition=\"" + std::string(conditionName(c)) +
                           "\",node=\"" + n.id + "\"}";
      if (n.on.has(c)) {
        EXPECT_TRUE(hasLine(page, series + " 1")) << series << "\n" << page;
      } else {
        EXPECT_EQ(page.find(series), std::string::npos) << series << "\n" << page;
      }
    }
  }
  // Its family is announced even while no node has a condition raised.
  m.nodes.clear();
  EXPECT_TRUE(hasLine(metricsPage(m), "# TYPE korvo_node_condition gauge"));
}

// No series ending in _up may read 1 for a node that is silent: Prometheus's
// own `up` is of the scrape, and a reader takes any _up for it.
TEST(MetricsPage, NoSeriesEndingInUpReadsOneForASilentNode) {
  std::string page = metricsPage(fleet());
  for (std::size_t at = page.find("_up{"); at != std::string::npos; at = page.find("_up{", at + 1)) {
    std::string line = page.substr(at, page.find('\n', at) - at);
    EXPECT_EQ(line.find("pbx-04"), std::string::npos) << line;
    EXPECT_EQ(line.find("pbx-09"), std::string::npos) << line;
  }
  EXPECT_EQ(page.find("korvo_node_up"), std::string::npos);
}

TEST(MetricsPage, ShowsTheWatchersOwnFigures) {
  WatchMetrics m = fleet();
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
  WatchMetrics cut = fleet();
  cut.connected = false;
  EXPECT_TRUE(hasLine(metricsPage(cut), "korvo_watch_connected 0"));
}

TEST(MetricsPage, ShowsTheProcessFiguresUnderTheClientLibrariesNames) {
  WatchMetrics m = fleet();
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

}  // namespace
}  // namespace emu

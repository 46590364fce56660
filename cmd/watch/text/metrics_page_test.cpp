#include "cmd/watch/text/metrics_page.h"

#include <gtest/gtest.h>

#include "tests/support/sample_watch_metrics.h"

namespace emu {
namespace {

using testing::fleet;

bool hasLine(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos;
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

// A condition's time is there from its first raise on, raised now or not,
// in seconds with their fraction; a condition never raised has none.
TEST(MetricsPage, ShowsTheTimeInEachConditionOnceRaisedAndEveryNodesLimit) {
  WatchMetrics m = fleet();
  NodeMetrics& n = m.nodes[1];
  n.everOn.add(Condition::kDown);
  n.timeOn[static_cast<std::size_t>(Condition::kDown)] = 90 * kSecond + 250 * kMillisecond;
  n.everOn.add(Condition::kStale);
  n.staleLimit = 15 * kSecond;
  std::string page = metricsPage(m);
  const std::string node = "node=\"" + n.id + "\"";
  EXPECT_TRUE(
      hasLine(page, "korvo_node_condition_seconds_total{condition=\"DOWN\"," + node + "} 90.25"))
      << page;
  EXPECT_TRUE(
      hasLine(page, "korvo_node_condition_seconds_total{condition=\"STALE\"," + node + "} 0"))
      << page;
  EXPECT_TRUE(hasLine(page, "korvo_node_stale_limit_seconds{" + node + "} 15")) << page;
  std::size_t series = 0;
  for (std::size_t at = page.find("\nkorvo_node_condition_seconds_total{"); at != std::string::npos;
       at = page.find("\nkorvo_node_condition_seconds_total{", at + 1)) {
    ++series;
  }
  EXPECT_EQ(series, 2u) << page;
}

// No series ending in _up may read 1 for a node that is silent: Prometheus's
// own `up` is of the scrape, and a reader takes any _up for it.
TEST(MetricsPage, NoSeriesEndingInUpReadsOneForASilentNode) {
  std::string page = metricsPage(fleet());
  for (std::size_t at = page.find("_up{"); at != std::string::npos;
       at = page.find("_up{", at + 1)) {
    std::string line = page.substr(at, page.find('\n', at) - at);
    EXPECT_EQ(line.find("pbx-04"), std::string::npos) << line;
    EXPECT_EQ(line.find("pbx-09"), std::string::npos) << line;
  }
  EXPECT_EQ(page.find("korvo_node_up"), std::string::npos);
}

TEST(MetricsPage, SaysTheWatcherIsNotConnectedWhileItsLinkIsDown) {
  WatchMetrics cut = fleet();
  cut.connected = false;
  EXPECT_TRUE(hasLine(metricsPage(cut), "korvo_watch_connected 0"));
}

// What /proc did not give is left out, not shown as 0.
TEST(MetricsPage, LeavesOutTheProcessFiguresNotRead) {
  WatchMetrics m = fleet();
  EXPECT_EQ(metricsPage(m).find("process_"), std::string::npos) << "none when /proc was not read";
  m.process = ProcessMetrics{1767225600.5, 12.25, 8388608, 268435456, 11, 1024};
  EXPECT_TRUE(hasLine(metricsPage(m), "process_max_fds 1024"));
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
      {"a\"b", R"(a\"b)"},        {"a\\c", R"(a\\\\c)"},
      {"bad\xff", R"(bad\\xFF)"}, {"bad\\xFF", R"(bad\\\\xFF)"},
      {"cut\xd0", R"(cut\\xD0)"}, {"\xc0\xafover", R"(\\xC0\\xAFover)"},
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
        << c.label << "\n"
        << page;
  }
}

}  // namespace
}  // namespace emu

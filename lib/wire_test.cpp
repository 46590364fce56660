#include "lib/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sample_metric.h"

namespace emu {
namespace {

using emu::testing::sampleMetric;

std::string payloadOf(const nodeMetric& m) {
  std::string payload, error;
  EXPECT_TRUE(encodePayload(m, payload, error)) << error;
  return payload;
}

TEST(Wire, SubjectCarriesTheNodeID) {
  EXPECT_EQ(subjectFor("pbx-02"), "korvo.metrics.pbx-02");
  EXPECT_EQ(keptSubjectFor("pbx-02"), "korvo.metrics.pbx-02");
  EXPECT_EQ(keptSubjectFor("pbx-03"), "korvo.metrics.pbx-03");
}

TEST(Wire, NodeIDOfSubjectIsTheOneTokenAfterThePrefix) {
  EXPECT_EQ(nodeIDOfSubject("korvo.metrics.pbx-01"), "pbx-01");
  EXPECT_EQ(nodeIDOfSubject("korvo.metrics.x"), "x");
  EXPECT_EQ(nodeIDOfSubject(subjectFor("a<b>")), "a<b>");
  EXPECT_EQ(nodeIDOfSubject("korvo.metrics."), "");
  EXPECT_EQ(nodeIDOfSubject("korvo.metrics.a.b"), "");
  EXPECT_EQ(nodeIDOfSubject("korvo.metricsX.a"), "");
  EXPECT_EQ(nodeIDOfSubject(""), "");
}

TEST(Wire, PayloadIsTheCompactRecordInKeyOrder) {
  const std::string want =
      "{\"node_id\":\"pbx-01\",\"ts\":1767225600,\"status\":\"ok\",\"active_calls\":57,"
      "\"max_calls\":250,\"idle_cpu\":63.48213467290122,\"load_avg\":0.4721905712030245,"
      "\"call_failure_rate\":1.2046337197128312}";
  EXPECT_EQ(payloadOf(sampleMetric()), want);
  EXPECT_EQ(want.size(), 182u);
}

TEST(Wire, PayloadNumberFormsAndEscapes) {
  nodeMetric m = sampleMetric();
  m.NodeID = "a\"<b>";
  m.Status = "down";
  m.ActiveCalls = 0;
  m.MaxCalls = -3;
  m.IdleCPU = 3;
  m.LoadAvg = 1e21;
  m.CallFailureRate = 3.2e-7;
  EXPECT_EQ(payloadOf(m),
            "{\"node_id\":\"a\\\"\\u003cb\\u003e\",\"ts\":1767225600,\"status\":\"down\","
            "\"active_calls\":0,\"max_calls\":-3,\"idle_cpu\":3,\"load_avg\":1e+21,"
            "\"call_failure_rate\":3.2e-7}");
}

// The texts of each node and status are kept from record to record: more
// nodes than are kept, in turn and again, with statuses that change from
// pass to pass, must each still get their own.
TEST(Wire, PayloadCarriesItsOwnNodeAndStatusAmongMany) {
  struct Node {
    std::string id;
    std::string idText;  // as the payload writes it
  };
  std::vector<Node> nodes;
  for (int n = 0; n < 40; ++n) nodes.push_back({"node-" + std::to_string(n), ""});
  nodes.push_back({"a\"<b>", "a\\\"\\u003cb\\u003e"});
  const std::pair<const char*, std::string> statuses[] = {
      {"ok", "ok"}, {"down", "down"}, {"<odd>", "\\u003codd\\u003e"}};
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      const auto& [status, statusText] = statuses[(n + pass) % 3];
      nodeMetric m = sampleMetric();
      m.NodeID = nodes[n].id;
      m.Status = status;
      std::string idText = nodes[n].idText.empty() ? nodes[n].id : nodes[n].idText;
      EXPECT_EQ(payloadOf(m), "{\"node_id\":\"" + idText + "\",\"ts\":1767225600,\"status\":\"" +
                                  statusText +
                                  "\",\"active_calls\":57,\"max_calls\":250,\"idle_cpu\":"
                                  "63.48213467290122,\"load_avg\":0.4721905712030245,"
                                  "\"call_failure_rate\":1.2046337197128312}");
    }
  }
}

// The timestamp's text is kept for the records of one second: each record
// must still carry its own second, whichever came before it.
TEST(Wire, PayloadCarriesEachRecordsOwnSecond) {
  const std::int64_t seconds[] = {
      1767225600, 1767225601, 1767225601, 0,
      0,          -1,         1767225600, std::numeric_limits<std::int64_t>::max(),
      9};
  for (std::int64_t ts : seconds) {
    nodeMetric m = sampleMetric();
    m.TS = ts;
    std::string payload = payloadOf(m);
    std::string want = ",\"ts\":" + std::to_string(ts) + ",\"status\":\"ok\",";
    EXPECT_NE(payload.find(want), std::string::npos) << payload;
  }
}

TEST(Wire, NonFiniteFloatCannotBeEncoded) {
  struct Case {
    double nodeMetric::*field;
    double value;
    const char* error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {&nodeMetric::IdleCPU, std::numeric_limits<double>::quiet_NaN(),
       "json: unsupported value: NaN"},
      {&nodeMetric::LoadAvg, inf, "json: unsupported value: +Inf"},
      {&nodeMetric::CallFailureRate, -inf, "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    nodeMetric m = sampleMetric();
    m.*c.field = c.value;
    std::string payload = "stale", error;
    EXPECT_FALSE(encodePayload(m, payload, error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(payload.empty());
  }
}

TEST(Wire, ValuesTextRoundsAsTheLogLineShowsThem) {
  std::string text = "values: ";
  appendRecordValues(text, sampleMetric());
  EXPECT_EQ(text, "values: calls=57/250 idle=63% load=0.47 fail=1.2% status=ok");
}

TEST(Wire, NumberTextIsThePayloadsOrAQuestionMark) {
  EXPECT_EQ(numberText(63.48213467290122), "63.48213467290122");
  EXPECT_EQ(numberText(1e21), "1e+21");
  EXPECT_EQ(numberText(-0.5), "-0.5");
  EXPECT_EQ(numberText(std::numeric_limits<double>::quiet_NaN()), "?");
  EXPECT_EQ(numberText(-std::numeric_limits<double>::infinity()), "?");
}

std::string printfFixed(double v, int decimals) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The appended form, after text already in the buffer.
std::string appendedFixed(double v, int decimals) {
  std::string out = "x";
  appendFixedDecimals(out, v, decimals);
  return out.substr(1);
}

// Exact ties, values a step beside them, decimal halves that are not ties in
// binary, and the ends of the range: where rounding the scaled product could
// go wrong, and where the exact conversion takes over.
TEST(FixedDecimals, MatchesPrintfAtTiesAndEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  // Kept as written, in rows of a kind: clang-format would put the 49
  // values one per line.
  // clang-format off
  const double values[] = {
      0.5,   1.5,    2.5,    62.5,   63.5,   0.25,  0.75,   1.25,   0.125,  0.375,  0.625,
      0.875, 1.125,  0.005,  0.015,  0.025,  1.005, 2.675,  0.05,   0.45,   0.95,   1e-7,
      9.5,   9.995,  99.5,   999.5,  999.995, 1000.5, 9999.995,
      3.2e-7, 0,     -0.0,   -0.001, -0.5,   -2.5,  -0.125, -1.75,  99.995, 4503599627370495.5,
      0x1p52, 0x1p53, 0x1p53 + 2, 1e17, 1e21, 5e-324, std::numeric_limits<double>::max(),
      inf,   -inf,   std::numeric_limits<double>::quiet_NaN()};
  // clang-format on
  for (double tie : values) {
    for (double v : {tie, std::nextafter(tie, -inf), std::nextafter(tie, inf)}) {
      for (int decimals = 0; decimals <= 2; ++decimals) {
        EXPECT_EQ(appendedFixed(v, decimals), printfFixed(v, decimals))
            << std::hexfloat << v << " %." << decimals << "f";
      }
    }
  }
}

// Every kind of value the sent line shows, drawn as the fleets draw them,
// and multiples of 1/64 (each a tie or a step from one at some precision).
TEST(FixedDecimals, MatchesPrintfOverTheFleetsValues) {
  std::mt19937_64 bits(20261220);
  const std::pair<double, double> bounds[] = {{40, 95},   {15, 45},    {60, 90}, {0.1, 1.0},
                                              {0.5, 2.0}, {0.05, 0.5}, {0, 2},   {1, 8},
                                              {0, 1},     {0, 250}};
  int checked = 0;
  for (auto [lo, hi] : bounds) {
    for (int i = 0; i < 20000; ++i) {
      double r = static_cast<double>(bits() >> 11) * 0x1.0p-53;
      double v = (hi - lo) * r + lo;
      for (int decimals = 0; decimals <= 2; ++decimals) {
        ASSERT_EQ(fixedDecimals(v, decimals), printfFixed(v, decimals)) << std::hexfloat << v;
        ++checked;
      }
    }
  }
  for (int k = -64 * 300; k <= 64 * 300; ++k) {
    double v = k / 64.0;
    for (int decimals = 0; decimals <= 2; ++decimals) {
      ASSERT_EQ(fixedDecimals(v, decimals), printfFixed(v, decimals)) << v;
      ++checked;
    }
  }
  EXPECT_GT(checked, 600000);
}

}  // namespace
}  // namespace emu

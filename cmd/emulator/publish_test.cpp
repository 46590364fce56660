/*
 * Pins the text of the log lines about publication, from the spacing to the rounding, by calling
 * the line builders directly, without a connection or a log.
 */
#include "cmd/emulator/publish.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/support/sample_metric.h"

namespace emu {
namespace {

using emu::testing::sampleMetric;

TEST(Publication, SentLineRoundsEachNumberCorrectly) {
  EXPECT_EQ(sentLine(sampleMetric()),
            "[emulator] \xE2\x86\x92 pbx-01: calls=57/250 idle=63% load=0.47 fail=1.2% status=ok");

  // `want` holds only the middle of the line, from idle to fail; the loop adds the parts that are
  // the same for each case.
  struct Case {
    double idle, load, fail;
    const char* want;
  };
  const Case cases[] = {
      {62.5, 0.125, 0.25, "idle=62% load=0.12 fail=0.2%"},  // ties go to the even digit
      {63.5, 5, 0.05, "idle=64% load=5.00 fail=0.1%"},      // 0.05 lies just above
      {3, 0.005, 0, "idle=3% load=0.01 fail=0.0%"},
      {2, 1e-7, 3.2e-7, "idle=2% load=0.00 fail=0.0%"},
      {1e21, 0, 25, "idle=1000000000000000000000% load=0.00 fail=25.0%"},
  };
  for (const Case& c : cases) {
    nodeMetric m = sampleMetric();
    m.IdleCPU = c.idle;
    m.LoadAvg = c.load;
    m.CallFailureRate = c.fail;
    // With the sample's limit of 250 this gives calls=250/250.
    m.ActiveCalls = 250;
    m.Status = "down";
    EXPECT_EQ(sentLine(m),
              std::string("[emulator] → pbx-01: calls=250/250 ") + c.want + " status=down");
  }
}

TEST(Publication, SentLineKeepsVeryWideNumbersWhole) {
  nodeMetric m = sampleMetric();
  // In fixed notation this value has 309 digits. With some 70 bytes of other text the line comes
  // to about 380, so a line cut to a short buffer would miss the size or the ending checked below.
  m.IdleCPU = std::numeric_limits<double>::max();
  std::string line = sentLine(m);
  EXPECT_EQ(line.find("idle=179769313486231570"), line.find("idle="));
  EXPECT_TRUE(line.ends_with("% load=0.47 fail=1.2% status=ok")) << line;
  EXPECT_GT(line.size(), 340u);
}

TEST(Publication, EncodeFailureLineCarriesTheEncodersComplaint) {
  EXPECT_EQ(encodeFailureLine("pbx-01", "json: unsupported value: NaN"),
            "[emulator] ошибка сериализации pbx-01: json: unsupported value: NaN");
}

TEST(Publication, RefusalLineCarriesTheClientText) {
  EXPECT_EQ(refusalLine("pbx-02", "nats: connection closed"),
            "[emulator] ошибка публикации pbx-02: nats: connection closed");
}

}  // namespace
}  // namespace emu

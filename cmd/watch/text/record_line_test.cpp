/*
 * Runs a payload through the real RecordChecker and compares the finished line byte for byte, so
 * the verdict, its reason text and the JSON escaping are all pinned at once. A change to the
 * checker's wording breaks these cases as surely as a change to the line's layout.
 */
#include "cmd/watch/text/record_line.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

constexpr std::int64_t kNow = 1767225600;
// The quarter second is what appears as .250 in the expected time; kNow alone would not show that
// the fraction is kept.
constexpr Duration kArrival = kNow * kSecond + 250 * kMillisecond;

// Its ts equals kNow, so the checker sees no gap between the record's clock and its own.
const std::string kSound =
    R"({"node_id":"pbx-01","ts":1767225600,"status":"ok","active_calls":57,"max_calls":250,)"
    R"("idle_cpu":63.5,"load_avg":0.5,"call_failure_rate":1.25})";

// The checker is new for each call, so a verdict cannot depend on an earlier case.
std::string lineFor(const std::string& subject, const std::string& payload) {
  RecordChecker checker;
  nodeMetric m;
  RecordCheck check = checker.check(subject, payload, kNow, m);
  std::string out;
  appendRecordLine(out, subject, payload, kArrival, check);
  return out;
}

TEST(RecordLine, GivesTheSubjectTheArrivalTheVerdictAndThePayload) {
  struct Case {
    const char* what;
    std::string subject;
    std::string payload;
    std::string line;
  };
  const std::string head = R"({"time":"2026-01-01T00:00:00.250Z","subject":)";
  const Case cases[] = {
      {"a sound record", "korvo.metrics.pbx-01", kSound,
       head + R"("korvo.metrics.pbx-01","verdict":"ok","payload":)" + kSound + "}\n"},
      {"a record out of range stays an object", "korvo.metrics.pbx-01",
       R"({"node_id":"pbx-01","ts":1767225600,"status":"ok","active_calls":-1,"max_calls":250,)"
       R"("idle_cpu":63.5,"load_avg":0.5,"call_failure_rate":1.25})",
       head + R"("korvo.metrics.pbx-01","verdict":"range","text":"active_calls -1 меньше 0",)"
              R"("payload":{"node_id":"pbx-01","ts":1767225600,"status":"ok","active_calls":-1,)"
              R"("max_calls":250,"idle_cpu":63.5,"load_avg":0.5,"call_failure_rate":1.25}})"
              "\n"},
      {"a record on a wrong subject is still read as an object", "korvo.metrics", kSound,
       head +
           R"("korvo.metrics","verdict":"subject","text":"тема \"korvo.metrics\" не вида )"
           R"(korvo.metrics.\u003cid\u003e","payload":)" +
           kSound + "}\n"},
      {"line breaks between tokens become blanks", "korvo.metrics.pbx-01", "{\n\"a\":\r\n1}",
       head + R"("korvo.metrics.pbx-01","verdict":"members","text":"член 1 — \"a\", ожидался )"
              R"(\"node_id\"","payload":{ "a":  1}})"
              "\n"},
      {"what is not JSON is a string", "korvo.metrics.pbx-01", "not\njson\xff",
       head + R"("korvo.metrics.pbx-01","verdict":"json","text":"не JSON: неверный UTF-8",)"
              R"("payload":"not\njson\ufffd"})"
              "\n"},
      {"JSON that is no object is a string", "korvo.metrics.pbx-01", "[1,2]",
       head + R"("korvo.metrics.pbx-01","verdict":"members","text":"не объект","payload":"[1,2]"})"
              "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(lineFor(c.subject, c.payload), c.line) << c.what;
}

}  // namespace
}  // namespace emu

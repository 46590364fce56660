/*
 * Checks the stream decisions and the texts shown to the user, word for word, so a change of
 * wording in the planner must be made here too. The first test runs a table of facts through
 * planStream with one stream name and one watched subject; the second compares the text for a made
 * stream with and without copies.
 */
#include "cmd/watch/core/stream_plan.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

// The facts are built as copies of one usable stream, each changed in the field under test, so a
// failing case points at the check that reads that field.
TEST(StreamPlan, UsesMakesOrRefusesTheStreamSayingWhy) {
  StreamFacts keeps;
  keeps.exists = true;
  keeps.subjects = {"other.>", "korvo.>"};
  // The defaults describe this case: JetStream is on and the stream does not exist.
  StreamFacts missing;
  StreamFacts noJetStream;
  noJetStream.jetStream = false;
  StreamFacts elsewhere = keeps;
  // In NATS `*` stands for exactly one token and `>` for one or more, so korvo.metrics.* misses
  // korvo.metrics.a.b and cannot cover korvo.metrics.>.
  elsewhere.subjects = {"korvo.metrics.*", "other.>"};
  StreamFacts fullRefusing = keeps;
  fullRefusing.maxBytes = 4096;
  fullRefusing.bytes = 4096;
  fullRefusing.discardNew = true;
  StreamFacts fullDropping = fullRefusing;
  fullDropping.discardNew = false;
  StreamFacts nearlyFull = fullRefusing;
  // Still set to refuse when full, so only the byte count, 4095 against 4096, separates it from
  // the refused case.
  nearlyFull.bytes = 4095;
  struct Case {
    std::string what;
    StreamFacts facts;
    StreamStep step;
    std::string why;
  };
  const Case cases[] = {
      {"it keeps the subject", keeps, StreamStep::kUse, ""},
      {"missing", missing, StreamStep::kMake, ""},
      {"no JetStream", noJetStream, StreamStep::kRefuse,
       "на сервере NATS не включён JetStream: запустите nats-server с -js (или с jetstream {} в "
       "его настройках) либо наблюдайте без -stream"},
      {"a narrower subject", elsewhere, StreamStep::kRefuse,
       "поток KORVO не хранит тему korvo.metrics.> (его темы: korvo.metrics.*, other.>): "
       "назовите в -stream другой поток или добавьте эту тему в его темы"},
      {"full, refusing", fullRefusing, StreamStep::kRefuse,
       "поток KORVO заполнен (4096 байт при пределе 4096) и не принимает новых записей: "
       "поднимите его предел max_bytes или очистите его"},
      {"full, dropping its oldest", fullDropping, StreamStep::kUse, ""},
      {"a byte short of full", nearlyFull, StreamStep::kUse, ""},
  };
  for (const Case& c : cases) {
    StreamPlan plan = planStream(c.facts, "KORVO", "korvo.metrics.>");
    EXPECT_EQ(plan.step, c.step) << c.what;
    // Also holds `why` empty for kUse and kMake.
    EXPECT_EQ(plan.why, c.why) << c.what;
  }
}

TEST(StreamPlan, SaysWhatItMade) {
  // The initializer leaves out replicas, which stays at its default of 1, so no copies are
  // mentioned.
  EXPECT_EQ(streamMadeText("KORVO", "korvo.metrics.>", {24 * kHour, 1073741824}),
            "создан поток KORVO: тема korvo.metrics.>, в файлах, записи не старше 24h0m0s, не "
            "больше 1073741824 байт");
  EXPECT_EQ(streamMadeText("KORVO", "korvo.metrics.>", {kHour, 4096, 3}),
            "создан поток KORVO: тема korvo.metrics.>, в файлах, записи не старше 1h0m0s, не "
            "больше 4096 байт, в 3 копиях");
}

}  // namespace
}  // namespace emu

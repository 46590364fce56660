/*
 * Holds RecordChecker to its verdicts, reasons and values read, using records the emulator
 * generates and one sound record damaged by text edits. The watcher's clock is passed in as a
 * number near kNow, so no result depends on the real time. Several tests give the same bytes to
 * check() and to checkWithParser(), because the layout scanner behind the first must never change
 * a verdict of the second. The expected texts are compared whole, so a change of wording in the
 * checker has to be made here too.
 */
#include "cmd/watch/core/record.h"

#include <gtest/gtest.h>

#include "lib/random.h"
#include "lib/wire.h"

namespace emu {
namespace {

// Equal to the ts inside kSound, so a clock of kNow gives a skew of 0 and any offset added to it
// becomes the skew with its sign turned.
constexpr std::int64_t kNow = 1767225600;

// Must stay byte for byte what the encoder writes: one stray space or a longer spelling of a
// number would turn it into a canonical violation and break the tests that take it as sound. The
// byte offsets in the expected reasons also count from this text, for example idle_cpu's value
// starting at byte 95.
const std::string kSound =
    R"({"node_id":"pbx-01","ts":1767225600,"status":"ok","active_calls":57,"max_calls":250,)"
    R"("idle_cpu":63.48213467290122,"load_avg":0.4721905712030245,"call_failure_rate":1.2046337197128312})";

// kSound with its first `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  std::string s = kSound;
  // Only the first match is replaced, so a short text must not occur earlier in the record. "57"
  // and "250" work because neither is found in the time stamp 1767225600, which comes before the
  // two counts.
  std::size_t at = s.find(from);
  // EXPECT_NE records the failure but does not return. The replace below then throws
  // std::out_of_range for npos, so a text that is not found can't slip through as an unedited
  // record.
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(RecordChecker, TakesASoundRecordAndReadsEveryValue) {
  RecordChecker checker;
  nodeMetric m;
  RecordCheck check = checker.check("korvo.metrics.pbx-01", kSound, kNow + 3, m);
  ASSERT_TRUE(check.ok()) << check.reason;
  EXPECT_EQ(check.nodeID, "pbx-01");
  EXPECT_TRUE(check.skewKnown);
  // The skew is ts minus the watcher's clock: kNow - (kNow + 3) = -3, negative when the record is
  // older than the clock.
  EXPECT_EQ(check.skew, -3);
  EXPECT_EQ(m.NodeID, "pbx-01");
  EXPECT_EQ(m.TS, kNow);
  EXPECT_STREQ(m.Status, "ok");
  EXPECT_EQ(m.ActiveCalls, 57);
  EXPECT_EQ(m.MaxCalls, 250);
  // Compared exactly, not within a tolerance: the canonical text of a double has to read back as
  // that same double, or encoding it again could not give the same bytes.
  EXPECT_EQ(m.IdleCPU, 63.48213467290122);
  EXPECT_EQ(m.LoadAvg, 0.4721905712030245);
  EXPECT_EQ(m.CallFailureRate, 1.2046337197128312);
}

TEST(RecordChecker, TakesWhatTheEmulatorPublishesForEveryScenarioFleet) {
  RecordChecker checker;
  for (Fleet (*build)() :
       {scenarioNormal, scenarioOverload, scenarioCPULow, scenarioFailHigh, scenarioNodeDown}) {
    for (const nodeSpec& description : build()) {
      // A fixed seed makes a failure repeatable, and a new generator for each node keeps its
      // records independent of how many nodes come before it in the fleet.
      SeededRandom random(20261221);
      for (int i = 0; i < 200; ++i) {
        nodeMetric sent = generate(description, random, [] { return kNow; });
        std::string payload, error;
        ASSERT_TRUE(encodePayload(sent, payload, error));
        nodeMetric got;
        // The nodeID in the result is a view into the subject argument, so it is not read here
        // after the call has ended.
        RecordCheck check = checker.check(subjectFor(sent.NodeID), payload, kNow, got);
        ASSERT_TRUE(check.ok()) << check.reason << " " << payload;
        // Writes into the same metric as the call above, so the comparisons below judge the values
        // read by the parser's path; the values from check() are overwritten by then.
        ASSERT_TRUE(checker.checkWithParser(subjectFor(sent.NodeID), payload, kNow, got).ok());
        EXPECT_EQ(got.IdleCPU, sent.IdleCPU);
        EXPECT_STREQ(got.Status, sent.Status);
      }
    }
  }
}

// The wire format allows a record's ts to differ from the watcher's clock
// by 10 s either way, and no more.
TEST(RecordChecker, TakesAClockSkewOfTenSecondsEitherWayAndNoMore) {
  struct Case {
    // The sign is opposite to that of RecordCheck::skew: 10 here means a ts 10 s behind the clock,
    // which the checker reports as -10.
    std::int64_t skew;  // the watcher's clock minus ts, in seconds
    bool ok;
  };
  const Case cases[] = {{10, true}, {-10, true}, {11, false}, {-11, false}};
  RecordChecker checker;
  for (const Case& c : cases) {
    nodeMetric m;
    RecordCheck check = checker.check("korvo.metrics.pbx-01", kSound, kNow + c.skew, m);
    // The limit itself still passes and one second more fails. In the failing rows the scanner
    // reads the record, but judgeValues refuses the time stamp, and check() then drops that first
    // result and lets checkWithParser build the one returned.
    EXPECT_EQ(check.ok(), c.ok) << c.skew << " " << check.reason;
    EXPECT_EQ(check.violation, c.ok ? ViolationKind::kNone : ViolationKind::kClock) << c.skew;
    RecordCheck parsed = checker.checkWithParser("korvo.metrics.pbx-01", kSound, kNow + c.skew, m);
    EXPECT_EQ(parsed.ok(), c.ok) << c.skew << " " << parsed.reason;
  }
}

TEST(RecordChecker, NamesEachKindOfViolationWithItsReason) {
  struct Case {
    std::string subject;
    std::string payload;
    ViolationKind kind;
    std::string reason;
  };
  const std::string subject = "korvo.metrics.pbx-01";
  // The first problem found ends the check, so a row's kind also fixes the order of the rules.
  // 9223372036854775808 is one past int64 but fits uint64, so simdjson reads it at once and only
  // the int64 type test fails. 18446744073709551616 is one past uint64: the first parse reports a
  // broken number, the payload is parsed again with "e0" after it, and the value, now a double,
  // fails the same type test. Cutting kSound at 60 bytes lands inside the key "active_calls",
  // hence a bad string and not a bad structure.
  const Case cases[] = {
      {"korvo.metrics", kSound, ViolationKind::kSubject,
       "тема \"korvo.metrics\" не вида korvo.metrics.<id>"},
      {"korvo.metrics.pbx.01", kSound, ViolationKind::kSubject,
       "тема \"korvo.metrics.pbx.01\" не вида korvo.metrics.<id>"},
      {"korvo.metrics.", kSound, ViolationKind::kSubject,
       "тема \"korvo.metrics.\" не вида korvo.metrics.<id>"},
      {"other.pbx-01", kSound, ViolationKind::kSubject,
       "тема \"other.pbx-01\" не вида korvo.metrics.<id>"},
      {subject, "", ViolationKind::kJSON, "не JSON: пусто"},
      {subject, "hello", ViolationKind::kJSON, "не JSON: нарушена структура"},
      {subject, kSound.substr(0, 60), ViolationKind::kJSON, "не JSON: неверная строка"},
      {subject, kSound.substr(0, kSound.find(",\"max_calls\"")), ViolationKind::kJSON,
       "не JSON: нарушена структура"},
      {subject, edited("pbx-01", "pbx\xff"), ViolationKind::kJSON, "не JSON: неверный UTF-8"},
      {subject, edited("57", "5.7.1"), ViolationKind::kJSON, "не JSON: неверное число"},
      {subject, kSound + "{}", ViolationKind::kJSON, "не JSON: нарушена структура"},
      {subject, std::string(5000, ' '), ViolationKind::kJSON, "не запись: 5000 байт, больше 4096"},
      {subject, "[" + kSound + "]", ViolationKind::kMembers, "не объект"},
      {subject, "57", ViolationKind::kMembers, "не объект"},
      {subject, edited("\"ts\"", "\"time\""), ViolationKind::kMembers,
       "член 2 — \"time\", ожидался \"ts\""},
      {subject, edited(R"("status":"ok","active_calls":57)", R"("active_calls":57,"status":"ok")"),
       ViolationKind::kMembers, "член 3 — \"active_calls\", ожидался \"status\""},
      {subject, edited(R"(,"call_failure_rate":1.2046337197128312)", ""), ViolationKind::kMembers,
       "нет члена \"call_failure_rate\""},
      {subject, edited("}", R"(,"extra":1})"), ViolationKind::kMembers, "членов больше восьми"},
      {subject, edited(R"("pbx-01")", "1"), ViolationKind::kType, "\"node_id\" — не строка"},
      {subject, edited("1767225600", "1767225600.5"), ViolationKind::kType,
       "\"ts\" — не целое число (int64)"},
      {subject, edited("57", "\"57\""), ViolationKind::kType,
       "\"active_calls\" — не целое число (int64)"},
      {subject, edited("250", "9223372036854775808"), ViolationKind::kType,
       "\"max_calls\" — не целое число (int64)"},
      // Past int64 is the same kind of fault however far past.
      {subject, edited("250", "18446744073709551615"), ViolationKind::kType,
       "\"max_calls\" — не целое число (int64)"},
      {subject, edited("250", "18446744073709551616"), ViolationKind::kType,
       "\"max_calls\" — не целое число (int64)"},
      {subject, edited("57", "-9223372036854775809"), ViolationKind::kType,
       "\"active_calls\" — не целое число (int64)"},
      {subject, edited("1767225600", "123456789012345678901234567890123456789"),
       ViolationKind::kType, "\"ts\" — не целое число (int64)"},
      {subject, edited(R"("pbx-01")", "99999999999999999999"), ViolationKind::kType,
       "\"node_id\" — не строка"},
      {subject, edited("63.48213467290122", "100000000000000000000"), ViolationKind::kRange,
       "idle_cpu 100000000000000000000 вне 0–100"},
      // A number may be an integer of any size, read as the shortcut reads it:
      // 1e20 is written so by the encoder.
      {subject, edited("0.4721905712030245", "100000000000000000000"), ViolationKind::kNone, ""},
      // A long integer does not hide a broken number, nor is one in a string read.
      {subject, edited("63.48213467290122", "18446744073709551616,\"x\":5.7.1"),
       ViolationKind::kJSON, "не JSON: неверное число"},
      {subject, edited(R"("ok")", R"("18446744073709551616")"), ViolationKind::kStatus,
       "status \"18446744073709551616\" — не \"ok\" и не \"down\""},
      {subject, edited("63.48213467290122", "null"), ViolationKind::kType,
       "\"idle_cpu\" — не число"},
      {subject, edited(R"("ok")", "true"), ViolationKind::kType, "\"status\" — не строка"},
      {"korvo.metrics.pbx-02", kSound, ViolationKind::kNodeID,
       "node_id \"pbx-01\" не совпадает с темой \"korvo.metrics.pbx-02\""},
      // The subject in the reason as the line shows it, whatever its bytes.
      {"korvo.metrics.pbx\xff", kSound, ViolationKind::kNodeID,
       "node_id \"pbx-01\" не совпадает с темой \"korvo.metrics.pbx\\xff\""},
      {subject, edited(R"("ok")", R"("OK")"), ViolationKind::kStatus,
       "status \"OK\" — не \"ok\" и не \"down\""},
      {subject, edited("57", "-1"), ViolationKind::kRange, "active_calls -1 меньше 0"},
      {subject, edited("63.48213467290122", "100.5"), ViolationKind::kRange,
       "idle_cpu 100.5 вне 0–100"},
      {subject, edited("1.2046337197128312", "-0.1"), ViolationKind::kRange,
       "call_failure_rate -0.1 вне 0–100"},
      {subject, edited("0.4721905712030245", "-2"), ViolationKind::kRange, "load_avg -2 меньше 0"},
      {subject, edited("1767225600", "1767225611"), ViolationKind::kClock,
       "ts расходится с часами наблюдателя на +11s (допуск ±10s)"},
      {subject, edited("1767225600", "1767225586"), ViolationKind::kClock,
       "ts расходится с часами наблюдателя на -14s (допуск ±10s)"},
      {subject, edited("1767225600", "1767225670"), ViolationKind::kClock,
       "ts расходится с часами наблюдателя на +1m10s (допуск ±10s)"},
      {subject, edited("1767225600", "0"), ViolationKind::kClock,
       "ts расходится с часами наблюдателя на -490896h0m0s (допуск ±10s)"},
      {subject, edited(",\"ts\"", ", \"ts\""), ViolationKind::kCanonical,
       "не каноническая запись: с байта 20 \" \\\"ts\\\":1767225600\" вместо "
       "\"\\\"ts\\\":1767225600,\""},
      {subject, edited("0.4721905712030245", "0.47219057120302450"), ViolationKind::kCanonical,
       "не каноническая запись: с байта 142 \"0,\\\"call_failure_\" вместо "
       "\",\\\"call_failure_r\""},
      {subject, edited("57", "5.7e1"), ViolationKind::kType,
       "\"active_calls\" — не целое число (int64)"},
      {subject, edited("63.48213467290122", "6.348213467290122e1"), ViolationKind::kCanonical,
       "не каноническая запись: с байта 96 \".348213467290122\" вместо \"3.48213467290122\""},
      {subject, edited("\"pbx-01\"", "\"pbx\\u002d01\""), ViolationKind::kCanonical,
       "не каноническая запись: с байта 15 \"\\\\u002d01\\\",\\\"ts\\\":1\" вместо "
       "\"-01\\\",\\\"ts\\\":176722\""},
      {subject, edited("63.48213467290122", "-0"), ViolationKind::kCanonical,
       "не каноническая запись: с байта 95 \"-0,\\\"load_avg\\\":0.\" вместо "
       "\"0,\\\"load_avg\\\":0.4\""},
  };
  // One checker serves all the rows, so its parser, buffers and last encoded text carry over. A
  // verdict that depended on what an earlier row left behind would show up as a wrong row here.
  RecordChecker checker;
  for (const Case& c : cases) {
    nodeMetric m;
    RecordCheck check = checker.check(c.subject, c.payload, kNow, m);
    EXPECT_EQ(check.violation, c.kind) << c.payload << " " << check.reason;
    // A sound row expects an empty reason, so this also checks that nothing is reported alongside
    // kNone.
    EXPECT_EQ(check.reason, c.reason) << c.payload;
    // The layout scanner never decides a wrong record: the parser does.
    RecordCheck parsed = checker.checkWithParser(c.subject, c.payload, kNow, m);
    EXPECT_EQ(parsed.violation, c.kind) << c.payload;
    EXPECT_EQ(parsed.reason, c.reason) << c.payload;
  }
}

TEST(RecordChecker, GivesScriptsTheMemberTheValueSeenAndTheValueExpected) {
  struct Case {
    std::string subject;
    std::string payload;
    // For a key out of place, member is the key that was due and seen is the key that came: "ts"
    // and "time". A ninth member has no key due, so member is the surplus key itself and the other
    // two stay empty. A missing member leaves only seen empty.
    std::string member, seen, expected;
  };
  const std::string subject = "korvo.metrics.pbx-01";
  // An integer past the 64-bit range reaches the type test as a double, yet seen must say
  // "integer"; that works only because its key was noted while the payload was rewritten. In the
  // canonical row both texts are cut to 16 bytes from the first difference, which is why the first
  // ends without the comma and the second with it.
  const Case cases[] = {
      {"korvo.metrics", kSound, "", "korvo.metrics", "korvo.metrics.<id>"},
      {subject, "", "", "", ""},
      {subject, std::string(5000, ' '), "", "5000", "<=4096"},
      {subject, "57", "", "integer", "object"},
      {subject, edited("\"ts\"", "\"time\""), "ts", "time", "ts"},
      {subject, edited(R"(,"call_failure_rate":1.2046337197128312)", ""), "call_failure_rate", "",
       "call_failure_rate"},
      {subject, edited("}", R"(,"extra":1})"), "extra", "", ""},
      {subject, edited("57", "\"57\""), "active_calls", "string", "int64"},
      {subject, edited("57", "9223372036854775808"), "active_calls", "integer", "int64"},
      {subject, edited("57", "18446744073709551616"), "active_calls", "integer", "int64"},
      {subject, edited("57", "-18446744073709551616"), "active_calls", "integer", "int64"},
      {subject, edited("63.48213467290122", "null"), "idle_cpu", "null", "number"},
      {"korvo.metrics.pbx-02", kSound, "node_id", "pbx-01", "pbx-02"},
      {subject, edited(R"("ok")", R"("OK")"), "status", "OK", "ok|down"},
      {subject, edited("57", "-1"), "active_calls", "-1", ">=0"},
      {subject, edited("63.48213467290122", "100.5"), "idle_cpu", "100.5", "0–100"},
      {subject, edited("0.4721905712030245", "-2"), "load_avg", "-2", ">=0"},
      {subject, edited("1767225600", "1767225611"), "ts", "1767225611", "1767225600"},
      {subject, edited(",\"ts\"", ", \"ts\""), "", " \"ts\":1767225600", "\"ts\":1767225600,"},
  };
  RecordChecker checker;
  for (const Case& c : cases) {
    nodeMetric m;
    // Each row here is faulty, so the details compared below come from checkWithParser, to which
    // check() hands whatever it can't accept.
    RecordCheck check = checker.check(c.subject, c.payload, kNow, m);
    EXPECT_EQ(check.member, c.member) << c.payload;
    EXPECT_EQ(check.seen, c.seen) << c.payload;
    EXPECT_EQ(check.expected, c.expected) << c.payload;
  }
}

// The limit holds however the record is read: a canonical record of its own
// node, which the layout scanner reads, is refused past it as any other is.
TEST(RecordChecker, RefusesARecordPastTheSizeLimitOnEitherPath) {
  // The bytes of the record other than the id: 182 - 6 = 176. An id of size - 176 letters then
  // gives a payload of exactly the size wanted, for example 3920 letters for 4096 bytes.
  const std::size_t aroundID = kSound.size() - std::string_view("pbx-01").size();
  RecordChecker checker;
  // The documented limit is 4096 bytes.
  for (std::size_t size : {4095u, 4096u, 4097u, 4098u, 8 * 4096u}) {
    // Plain letters keep the record canonical and readable by the layout scanner, and the same id
    // goes into the subject, so the size is the only thing that can decide the verdict.
    std::string id(size - aroundID, 'h');
    std::string payload = edited("pbx-01", id);
    ASSERT_EQ(payload.size(), size);
    // The limit is inclusive: 4096 bytes pass and 4097 are refused.
    bool fits = size <= 4096u;
    std::string reason = fits ? "" : "не запись: " + std::to_string(size) + " байт, больше 4096";
    nodeMetric m;
    RecordCheck quick = checker.check(subjectFor(id), payload, kNow, m);
    EXPECT_EQ(quick.violation, fits ? ViolationKind::kNone : ViolationKind::kJSON) << size;
    EXPECT_EQ(quick.reason, reason) << size;
    RecordCheck parsed = checker.checkWithParser(subjectFor(id), payload, kNow, m);
    EXPECT_EQ(parsed.violation, quick.violation) << size;
    EXPECT_EQ(parsed.reason, reason) << size;
  }
}

TEST(RecordChecker, NamesTheNodeOfItsSubjectWhenTheRecordIsWrong) {
  RecordChecker checker;
  nodeMetric m;
  // The node is taken from the subject before the payload is looked at, so even a payload that is
  // not JSON is charged to its node. The view returned points into a string literal and so
  // outlives the temporary result.
  EXPECT_EQ(checker.check("korvo.metrics.pbx-09", "{", kNow, m).nodeID, "pbx-09");
  EXPECT_EQ(checker.check("korvo.metrics.pbx-01", edited("57", "-1"), kNow, m).nodeID, "pbx-01");
  // A wrong subject gives an empty nodeID although the payload itself names pbx-01: the payload's
  // node_id is never used in its place.
  EXPECT_EQ(checker.check("korvo.x.pbx-01", kSound, kNow, m).nodeID, "");
}

TEST(RecordChecker, SaturatesTheSkewOfAnyTimeStamp) {
  RecordChecker checker;
  nodeMetric m;
  // The lowest int64 minus kNow does not fit in 64 bits, so the checker has to clamp the
  // difference instead of letting it wrap to a large positive skew.
  RecordCheck check =
      checker.check("korvo.metrics.pbx-01", edited("1767225600", "-9223372036854775808"), kNow, m);
  EXPECT_EQ(check.violation, ViolationKind::kClock);
  EXPECT_EQ(check.skew, INT64_MIN);
  // The clamped skew is -9223372036854775808 s, whose magnitude has no positive int64. The text
  // must still come out right: 2562047788015215 h is 9223372036854774000 s, and the remaining 1808
  // s are 30m8s.
  EXPECT_EQ(check.reason,
            "ts расходится с часами наблюдателя на -2562047788015215h30m8s (допуск ±10s)");
}

}  // namespace
}  // namespace emu

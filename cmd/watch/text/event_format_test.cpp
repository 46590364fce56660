/*
 * Pins the exact wording of the message and the exact bytes of the JSON for hand-built events.
 * Small builders make one event each, some by taking another's result and changing a few fields,
 * and two table-driven tests compare the outputs with whole strings. The same builders feed both
 * tests, so a duration or a rate is seen once rounded for people and once in full for programs. No
 * clock is read: the instants and durations are constants.
 */
#include "cmd/watch/text/event_format.h"

#include <gtest/gtest.h>

#include "tests/support/sample_metric.h"

namespace emu {
namespace {

// 2026-01-01T00:00:00Z plus a quarter of a second, so that the expected ".250Z" shows the
// milliseconds are kept.
constexpr Duration kWall = 1767225600 * kSecond + 250 * kMillisecond;

// The rate is already in percent: 0.4213 appears as "fail=0.4%" in the message and as 0.4213 in
// the JSON record.
nodeMetric overloaded() {
  nodeMetric m = emu::testing::sampleMetric();
  m.NodeID = "pbx-03";
  m.ActiveCalls = 250;
  m.IdleCPU = 10;
  m.LoadAvg = 5;
  m.CallFailureRate = 0.4213;
  return m;
}

// The values are filled in whatever the condition, so an event such as the stale one also proves
// that its output does not show them.
Event raised(Condition c) {
  Event e;
  e.kind = Event::Kind::kRaised;
  e.wall = kWall;
  e.node = "pbx-03";
  e.condition = c;
  e.values = overloaded();
  return e;
}

Event staleRaised() {
  Event e = raised(Condition::kStale);
  e.node = "pbx-01";
  // Not a round figure on purpose: the message cuts it to "3.2s", while the JSON must keep 3.249.
  e.silence = 3249 * kMillisecond;
  e.limit = 3 * kSecond;
  return e;
}

Event cleared() {
  Event e = raised(Condition::kOverload);
  e.kind = Event::Kind::kCleared;
  // The extra 40 ms vanish from the message, which says "9s", and stay in the JSON as 9.04.
  e.lasted = 9 * kSecond + 40 * kMillisecond;
  return e;
}

Event silencedCleared() {
  Event e = cleared();
  // Adds the note about the STALE node to the message and "cause" to the JSON; cleared() alone
  // shows that neither appears without the flag.
  e.silenced = true;
  return e;
}

Event forgotten() {
  Event e;
  e.kind = Event::Kind::kNodeForgotten;
  e.wall = kWall;
  e.node = "pbx-77";
  // Gives "20m0.3s" in the message, where minutes and a fraction of a second meet, and 1200.3 in
  // the JSON.
  e.silence = 20 * kMinute + 300 * kMillisecond;
  e.limit = 3 * kSecond;
  // The node limit, shown as "-max-nodes 10000" and "max_nodes", not a number of forgotten nodes.
  e.count = 10000;
  return e;
}

// Leaves member, seen and expected empty, so the JSON expected for it has none of these keys. An
// empty node drops "node" in the same way, while an empty head is still printed.
Event violation(std::string subject, std::string node, std::string head) {
  Event e;
  e.kind = Event::Kind::kViolation;
  e.wall = kWall;
  e.subject = std::move(subject);
  e.node = std::move(node);
  e.violation = ViolationKind::kJSON;
  e.reason = "не JSON: нарушена структура";
  e.head = std::move(head);
  return e;
}

// The one builder that fills member, seen and expected, so it holds their names and their place
// between "kind" and "text".
Event ranged() {
  Event e = violation("korvo.metrics.pbx-01", "pbx-01", "{");
  e.violation = ViolationKind::kRange;
  e.reason = "idle_cpu 150 вне 0–100";
  e.member = "idle_cpu";
  e.seen = "150";
  e.expected = "0–100";
  return e;
}

// The default ends in 5 and takes the form "нарушений"; the message test also passes 21 for
// "нарушение" and 3 for "нарушения", which covers the three Russian plural forms.
Event suppressed(std::int64_t count = 12345) {
  Event e;
  e.kind = Event::Kind::kSuppressed;
  e.wall = kWall;
  e.count = count;
  return e;
}

Event repeated() {
  Event e = violation("korvo.metrics.pbx-01", "pbx-01", "{");
  e.kind = Event::Kind::kRepeated;
  e.count = 9;
  // Shown as "10.1s" and as an "over_s" of 10.1: the span in which the nine repeats came, not the
  // length of an outage.
  e.lasted = 10 * kSecond + 100 * kMillisecond;
  return e;
}

Event link(Event::Kind kind) {
  Event e;
  e.kind = kind;
  e.wall = kWall;
  // Only these two kinds report how long the wait was. For the others `lasted` stays zero, and
  // their expected outputs have no duration.
  bool waited = kind == Event::Kind::kReconnected || kind == Event::Kind::kConnected;
  e.lasted = waited ? 4200 * kMillisecond : 0;
  if (kind == Event::Kind::kNoServer) e.reason = "nats: no servers available for connection";
  return e;
}

Event paused() {
  Event e;
  e.kind = Event::Kind::kPaused;
  e.wall = kWall;
  e.lasted = 5200 * kMillisecond;
  return e;
}

TEST(EventMessage, OneLinePerEventInTheLinesView) {
  struct Case {
    Event event;
    std::string want;
  };
  // Each message is compared whole, so a changed space or punctuation mark fails too. The raw ESC,
  // 0xFF and newline bytes must come out as visible escapes, and a subject that needs escaping is
  // also put in quotes.
  const Case cases[] = {
      {raised(Condition::kOverload),
       "OVERLOAD pbx-03 поднято: calls=250/250 idle=10% load=5.00 fail=0.4% status=ok"},
      {staleRaised(), "STALE pbx-01 поднято: нет записей 3.2s, порог 3s"},
      {cleared(), "OVERLOAD pbx-03 снято через 9s"},
      {silencedCleared(), "OVERLOAD pbx-03 снято через 9s: нода STALE, текущих значений нет"},
      {forgotten(),
       "FORGOTTEN pbx-77 забыта: нет записей 20m0.3s, порог 3s; место отдано новой ноде "
       "(-max-nodes 10000)"},
      {violation("korvo.metrics.pbx-01", "pbx-01", "{\"node_id\":"),
       "CONTRACT korvo.metrics.pbx-01 (json): не JSON: нарушена структура; начало: "
       "\"{\\\"node_id\\\":\""},
      // Whatever a producer names is shown escaped.
      {violation("korvo.metrics.\x1b[2J", "\x1b[2J", "\xff\n"),
       "CONTRACT \"korvo.metrics.\\x1b[2J\" (json): не JSON: нарушена структура; начало: "
       "\"\\xff\\n\""},
      {suppressed(), "CONTRACT ещё 12345 нарушений за секунду не показаны"},
      {suppressed(21), "CONTRACT ещё 21 нарушение за секунду не показано"},
      {suppressed(3), "CONTRACT ещё 3 нарушения за секунду не показаны"},
      {repeated(),
       "CONTRACT korvo.metrics.pbx-01 (json): ещё 9 нарушений того же вида за 10.1s, последнее: "
       "не JSON: нарушена структура"},
      {link(Event::Kind::kDisconnected), "соединение потеряно, переподключение"},
      {link(Event::Kind::kReconnected), "соединение восстановлено через 4.2s"},
      {link(Event::Kind::kNoServer),
       "нет соединения с NATS (nats: no servers available for connection), повторяю попытки"},
      {link(Event::Kind::kConnected), "соединение установлено через 4.2s после начала"},
      {paused(), "наблюдатель не работал 5.2s (остановлен или заморожен); STALE считается заново"},
  };
  // EXPECT rather than ASSERT, so that one wrong message does not hide the results of the cases
  // after it.
  for (const Case& c : cases) EXPECT_EQ(eventMessage(c.event), c.want);
}

TEST(EventJSON, OneObjectPerEventForJq) {
  struct Case {
    Event event;
    std::string want;
  };
  const Case cases[] = {
      {raised(Condition::kOverload),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"raised","condition":"OVERLOAD",)"
       R"("node":"pbx-03","record":{"node_id":"pbx-03","ts":1767225600,"status":"ok",)"
       R"("active_calls":250,"max_calls":250,"idle_cpu":10,"load_avg":5,"call_failure_rate":0.4213}})"},
      {staleRaised(), R"({"time":"2026-01-01T00:00:00.250Z","event":"raised","condition":"STALE",)"
                      R"("node":"pbx-01","silence_s":3.249,"limit_s":3})"},
      {cleared(), R"({"time":"2026-01-01T00:00:00.250Z","event":"cleared","condition":"OVERLOAD",)"
                  R"("node":"pbx-03","lasted_s":9.04})"},
      {silencedCleared(),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"cleared","condition":"OVERLOAD",)"
       R"("node":"pbx-03","lasted_s":9.04,"cause":"STALE"})"},
      {forgotten(),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"node-forgotten","node":"pbx-77",)"
       R"("silence_s":1200.3,"limit_s":3,"max_nodes":10000})"},
      {violation("korvo.metrics.pbx-01", "pbx-01", "{\"a\xff"),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"violation","condition":"CONTRACT",)"
       R"("subject":"korvo.metrics.pbx-01","node":"pbx-01","kind":"json",)"
       R"("text":"не JSON: нарушена структура","head":"{\"a\ufffd"})"},
      {ranged(),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"violation","condition":"CONTRACT",)"
       R"("subject":"korvo.metrics.pbx-01","node":"pbx-01","kind":"range","member":"idle_cpu",)"
       R"("seen":"150","expected":"0–100","text":"idle_cpu 150 вне 0–100","head":"{"})"},
      {violation("korvo.x", "", ""),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"violation","condition":"CONTRACT",)"
       R"("subject":"korvo.x","kind":"json","text":"не JSON: нарушена структура","head":""})"},
      {suppressed(),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"suppressed","condition":"CONTRACT",)"
       R"("count":12345})"},
      {repeated(),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"repeated","condition":"CONTRACT",)"
       R"("count":9,"over_s":10.1,"subject":"korvo.metrics.pbx-01","node":"pbx-01","kind":"json",)"
       R"("text":"не JSON: нарушена структура","head":"{"})"},
      {link(Event::Kind::kDisconnected),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"disconnected"})"},
      {link(Event::Kind::kReconnected),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"reconnected","offline_s":4.2})"},
      {link(Event::Kind::kNoServer), R"({"time":"2026-01-01T00:00:00.250Z","event":"no-server",)"
                                     R"("error":"nats: no servers available for connection"})"},
      {link(Event::Kind::kConnected),
       R"({"time":"2026-01-01T00:00:00.250Z","event":"connected","waited_s":4.2})"},
      {paused(), R"({"time":"2026-01-01T00:00:00.250Z","event":"paused","paused_s":5.2})"},
  };
  for (const Case& c : cases) EXPECT_EQ(eventJSON(c.event), c.want);
}

}  // namespace
}  // namespace emu

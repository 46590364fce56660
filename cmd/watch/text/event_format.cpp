/*
 * Turns one Event into either a Russian sentence for people or a one-line JSON object for
 * programs. Both forms branch on the event's kind, which decides which of the shared fields have a
 * meaning: `count` is a number of violations in one kind and the node limit in another, and
 * `lasted` is an outage, a pause or a span of repeats. The sentence rounds durations and escapes
 * names that a producer chose, while the JSON keeps fractions of a second and leaves out members
 * that do not apply.
 */
#include "cmd/watch/text/event_format.h"

#include "cmd/watch/core/plural.h"
#include "cmd/watch/text/text_helpers.h"
#include "lib/json.h"
#include "lib/quote.h"
#include "lib/wire.h"

namespace emu {

namespace {

// The violation's kind, its parts where it has them, and its text.
void appendViolation(JSONObject& o, const Event& e) {
  // Shared by the violation and repeated events. Node, member, seen and expected are left out when
  // empty, so a reader tells "not known" by a missing key; subject, kind and text are always
  // written. The caller adds `head` itself.
  o.string("subject", e.subject);
  if (!e.node.empty()) o.string("node", e.node);
  o.string("kind", violationToken(e.violation));
  if (!e.member.empty()) o.string("member", e.member);
  if (!e.seen.empty()) o.string("seen", e.seen);
  if (!e.expected.empty()) o.string("expected", e.expected);
  o.string("text", e.reason);
}

// These words are the values of "event" in the JSON, so changing one breaks the filters that users
// wrote against it.
std::string_view kindToken(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::kRaised: return "raised";
    case Event::Kind::kCleared: return "cleared";
    case Event::Kind::kViolation: return "violation";
    case Event::Kind::kRepeated: return "repeated";
    case Event::Kind::kSuppressed: return "suppressed";
    case Event::Kind::kDisconnected: return "disconnected";
    case Event::Kind::kReconnected: return "reconnected";
    case Event::Kind::kNodeLimit: return "node-limit";
    case Event::Kind::kNodeForgotten: return "node-forgotten";
    case Event::Kind::kNoServer: return "no-server";
    case Event::Kind::kConnected: return "connected";
    case Event::Kind::kPaused: return "paused";
    case Event::Kind::kStreamFault: return "stream-fault";
  }
  // Reached only by a value outside the enumerators above. With no default in the switch, a
  // compiler can warn when a new kind is not handled.
  return "";
}

}  // namespace

// Starts from an empty string because appendRecordValues adds to what it is given.
std::string valuesText(const nodeMetric& m) {
  std::string text;
  appendRecordValues(text, m);
  return text;
}

std::string eventMessage(const Event& e) {
  switch (e.kind) {
    case Event::Kind::kRaised: {
      std::string text = std::string(conditionName(e.condition)) + " " + printableName(e.node) +
                         " поднято: ";
      // Stale, missing and slow are judged by time, so their text gives the measured duration
      // beside the one it is compared with. The other conditions fall through to the record's
      // values.
      if (e.condition == Condition::kStale) {
        return text + "нет записей " + formatBriefDuration(e.silence) + ", порог " +
               formatBriefDuration(e.limit);
      }
      if (e.condition == Condition::kMissing) {
        return text + "ни одной записи за " + formatBriefDuration(e.silence) + ", порог " +
               formatBriefDuration(e.limit);
      }
      if (e.condition == Condition::kSlow) {
        return text + "запись раз в " + formatBriefDuration(e.period) + ", обычно раз в " +
               formatBriefDuration(e.normal);
      }
      return text + valuesText(e.values);
    }
    case Event::Kind::kCleared: {
      std::string text = std::string(conditionName(e.condition)) + " " + printableName(e.node) +
                         " снято через " + formatBriefDuration(e.lasted);
      // The condition ended because the node went silent, not because its values recovered, and
      // the reader must not take it for good news.
      if (e.silenced) text += ": нода STALE, текущих значений нет";
      return text;
    }
    case Event::Kind::kViolation:
      // The subject and the head come from whoever published the message, so both are quoted or
      // escaped: an ESC byte in them is shown as \x1b and cannot drive the terminal.
      return "CONTRACT " + printableName(e.subject) + " (" +
             std::string(violationToken(e.violation)) + "): " + withControlsEscaped(e.reason) +
             "; начало: " + withControlsEscaped(quoteText(e.head));
    case Event::Kind::kRepeated:
      return "CONTRACT " + printableName(e.subject) + " (" +
             std::string(violationToken(e.violation)) + "): ещё " +
             countOf(e.count, kViolationForms) + " того же вида за " +
             formatBriefDuration(e.lasted) + ", последнее: " + withControlsEscaped(e.reason);
    case Event::Kind::kSuppressed:
      // The verb must agree with the counted noun. 21 takes the singular form, hence "показано",
      // while 3 and 12345 take "показаны". The form chosen by pluralForm is compared with `one` so
      // that the verb follows the same rule as the noun.
      return "CONTRACT ещё " + countOf(e.count, kViolationForms) + " за секунду не " +
             (pluralForm(e.count, kViolationForms) == kViolationForms.one ? "показано"
                                                                          : "показаны");
    case Event::Kind::kDisconnected: return "соединение потеряно, переподключение";
    case Event::Kind::kReconnected:
      return "соединение восстановлено через " + formatBriefDuration(e.lasted);
    case Event::Kind::kNoServer:
      return "нет соединения с NATS (" + e.reason + "), повторяю попытки";
    case Event::Kind::kConnected:
      return "соединение установлено через " + formatBriefDuration(e.lasted) + " после начала";
    case Event::Kind::kStreamFault:
      return "поток не отдаёт записи (" + e.reason + "), повторяю попытки";
    case Event::Kind::kPaused:
      return "наблюдатель не работал " + formatBriefDuration(e.lasted) +
             " (остановлен или заморожен); STALE считается заново";
    // Here `count` holds the limit itself, not a number of refused records.
    case Event::Kind::kNodeLimit:
      return "LIMIT отслеживается нод: " + std::to_string(e.count) + " (-max-nodes); записи " +
             printableName(e.node) + " и других новых нод не учитываются, их счёт в итоге";
    case Event::Kind::kNodeForgotten:
      return "FORGOTTEN " + printableName(e.node) + " забыта: нет записей " +
             formatBriefDuration(e.silence) + ", порог " + formatBriefDuration(e.limit) +
             "; место отдано новой ноде (-max-nodes " + std::to_string(e.count) + ")";
  }
  return {};
}

std::string eventJSON(const Event& e) {
  std::string out;
  // The object writes straight into `out`, in the order of the calls below, so their order is the
  // order of the members in the line.
  JSONObject o(out);
  o.string("time", utcTimeText(e.wall));
  o.string("event", kindToken(e.kind));
  // The three groups decide the "condition" member. Contract events have no Condition of their own
  // and get the fixed word CONTRACT; link and node-limit events get no such member; raised and
  // cleared events name theirs. A new kind that joins no group would print whatever its
  // `condition` field holds.
  bool contract = e.kind == Event::Kind::kViolation || e.kind == Event::Kind::kRepeated ||
                  e.kind == Event::Kind::kSuppressed;
  bool link = e.kind == Event::Kind::kDisconnected || e.kind == Event::Kind::kReconnected ||
              e.kind == Event::Kind::kNoServer || e.kind == Event::Kind::kConnected ||
              e.kind == Event::Kind::kPaused || e.kind == Event::Kind::kStreamFault;
  bool limit = e.kind == Event::Kind::kNodeLimit || e.kind == Event::Kind::kNodeForgotten;
  if (!link && !limit) o.string("condition", contract ? "CONTRACT" : conditionName(e.condition));
  switch (e.kind) {
    case Event::Kind::kRaised:
      o.string("node", e.node);
      if (e.condition == Condition::kStale || e.condition == Condition::kMissing) {
        // Written as a number of seconds, not as the brief text: a silence of 3249 ms is 3.249
        // here and "3.2s" in the message.
        o.seconds("silence_s", e.silence);
        o.seconds("limit_s", e.limit);
      } else if (e.condition == Condition::kSlow) {
        o.seconds("period_s", e.period);
        o.seconds("normal_period_s", e.normal);
      } else {
        std::string record, error;
        // A record that cannot be encoded is left out, and the rest of the event is still written.
        if (encodePayload(e.values, record, error)) o.raw("record", record);
      }
      break;
    case Event::Kind::kCleared:
      o.string("node", e.node);
      o.seconds("lasted_s", e.lasted);
      if (e.silenced) o.string("cause", "STALE");
      break;
    case Event::Kind::kViolation:
      appendViolation(o, e);
      // Written even when empty, unlike the optional members, because an empty payload is itself
      // what the violation is about.
      o.string("head", e.head);
      break;
    case Event::Kind::kRepeated:
      // The count and the span precede the violation's members, which describe the last of the
      // repeats.
      o.integer("count", e.count);
      o.seconds("over_s", e.lasted);
      appendViolation(o, e);
      o.string("head", e.head);
      break;
    case Event::Kind::kSuppressed: o.integer("count", e.count); break;
    case Event::Kind::kNodeLimit:
      o.string("node", e.node);
      o.integer("max_nodes", e.count);
      break;
    case Event::Kind::kNodeForgotten:
      o.string("node", e.node);
      o.seconds("silence_s", e.silence);
      o.seconds("limit_s", e.limit);
      o.integer("max_nodes", e.count);
      break;
    case Event::Kind::kDisconnected: break;
    case Event::Kind::kReconnected: o.seconds("offline_s", e.lasted); break;
    case Event::Kind::kNoServer: o.string("error", e.reason); break;
    case Event::Kind::kConnected: o.seconds("waited_s", e.lasted); break;
    case Event::Kind::kPaused: o.seconds("paused_s", e.lasted); break;
    case Event::Kind::kStreamFault: o.string("error", e.reason); break;
  }
  // Closed before `out` is returned, since the object is complete only then.
  o.close();
  return out;
}

}  // namespace emu

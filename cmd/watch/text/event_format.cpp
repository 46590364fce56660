#include "cmd/watch/text/event_format.h"

#include "cmd/watch/core/plural.h"
#include "cmd/watch/text/text_helpers.h"
#include "lib/wire.h"
#include "lib/quote.h"
#include "lib/json.h"

namespace emu {

namespace {

void appendMember(std::string& out, std::string_view key, std::string_view text) {
  out += ",\"";
  out += key;
  out += "\":";
  appendJSONString(out, text);
}

void appendSecondsMember(std::string& out, std::string_view key, Duration d) {
  out += ",\"";
  out += key;
  out += "\":";
  appendJSONSeconds(out, d);
}

// The violation's kind, its parts where it has them, and its text.
void appendViolation(std::string& out, const Event& e) {
  appendMember(out, "subject", e.subject);
  if (!e.node.empty()) appendMember(out, "node", e.node);
  appendMember(out, "kind", violationToken(e.violation));
  if (!e.member.empty()) appendMember(out, "member", e.member);
  if (!e.seen.empty()) appendMember(out, "seen", e.seen);
  if (!e.expected.empty()) appendMember(out, "expected", e.expected);
  appendMember(out, "text", e.reason);
}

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
  }
  return "";
}

}  // namespace

std::string valuesText(const nodeMetric& m) {
  std::string text;
  appendRecordValues(text, m);
  return text;
}

std::string eventMessage(const Event& e) {
  switch (e.kind) {
    case Event::Kind::kRaised: {
      std::string text =
          std::string(conditionName(e.condition)) + " " + printableName(e.node) + " поднято: ";
      if (e.condition == Condition::kStale) {
        return text + "нет записей " + formatBriefDuration(e.silence) + ", порог " +
               formatBriefDuration(e.limit);
      }
      if (e.condition == Condition::kMissing) {
        return text + "ни одной записи за " + formatBriefDuration(e.silence) + ", порог " +
               formatBriefDuration(e.limit);
      }
      return text + valuesText(e.values);
    }
    case Event::Kind::kCleared: {
      std::string text = std::string(conditionName(e.condition)) + " " + printableName(e.node) +
                         " снято через " + formatBriefDuration(e.lasted);
      if (e.silenced) text += ": нода STALE, текущих значений нет";
      return text;
    }
    case Event::Kind::kViolation:
      return "CONTRACT " + printableName(e.subject) + " (" + std::string(violationToken(e.violation)) +
             "): " + withControlsEscaped(e.reason) + "; начало: " +
             withControlsEscaped(quoteText(e.head));
    case Event::Kind::kRepeated:
      return "CONTRACT " + printableName(e.subject) + " (" + std::string(violationToken(e.violation)) +
             "): ещё " + countOf(e.count, kViolationForms) + " того же вида за " +
             formatBriefDuration(e.lasted) + ", последнее: " + withControlsEscaped(e.reason);
    case Event::Kind::kSuppressed:
      return "CONTRACT ещё " + countOf(e.count, kViolationForms) + " за секунду не " +
             (pluralForm(e.count, kViolationForms) == kViolationForms.one ? "показано"
                                                                          : "показаны");
    case Event::Kind::kDisconnected: return "соединение потеряно, переподключение";
    case Event::Kind::kReconnected:
      return "соединение восстановлено через " + formatBriefDuration(e.lasted);
    case Event::Kind::kNoServer: return "нет соединения с NATS (" + e.reason + "), повторяю попытки";
    case Event::Kind::kConnected:
      return "соединение установлено через " + formatBriefDuration(e.lasted) + " после начала";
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
  std::string out = "{\"time\":";
  appendJSONString(out, utcTimeText(e.wall));
  appendMember(out, "event", kindToken(e.kind));
  bool contract = e.kind == Event::Kind::kViolation || e.kind == Event::Kind::kRepeated ||
                  e.kind == Event::Kind::kSuppressed;
  bool link = e.kind == Event::Kind::kDisconnected || e.kind == Event::Kind::kReconnected ||
              e.kind == Event::Kind::kNoServer || e.kind == Event::Kind::kConnected;
  bool limit = e.kind == Event::Kind::kNodeLimit || e.kind == Event::Kind::kNodeForgotten;
  if (!link && !limit) appendMember(out, "condition", contract ? "CONTRACT" : conditionName(e.condition));
  switch (e.kind) {
    case Event::Kind::kRaised:
      appendMember(out, "node", e.node);
      if (e.condition == Condition::kStale || e.condition == Condition::kMissing) {
        appendSecondsMember(out, "silence_s", e.silence);
        appendSecondsMember(out, "limit_s", e.limit);
      } else {
        std::string record, error;
        if (encodePayload(e.values, record, error)) out += ",\"record\":" + record;
      }
      break;
    case Event::Kind::kCleared:
      appendMember(out, "node", e.node);
      appendSecondsMember(out, "lasted_s", e.lasted);
      if (e.silenced) appendMember(out, "cause", "STALE");
      break;
    case Event::Kind::kViolation:
      appendViolation(out, e);
      appendMember(out, "head", e.head);
      break;
    case Event::Kind::kRepeated:
      out += ",\"count\":";
      appendJSONInteger(out, e.count);
      appendSecondsMember(out, "over_s", e.lasted);
      appendViolation(out, e);
      appendMember(out, "head", e.head);
      break;
    case Event::Kind::kSuppressed:
      out += ",\"count\":";
      appendJSONInteger(out, e.count);
      break;
    case Event::Kind::kNodeLimit:
      appendMember(out, "node", e.node);
      out += ",\"max_nodes\":";
      appendJSONInteger(out, e.count);
      break;
    case Event::Kind::kNodeForgotten:
      appendMember(out, "node", e.node);
      appendSecondsMember(out, "silence_s", e.silence);
      appendSecondsMember(out, "limit_s", e.limit);
      out += ",\"max_nodes\":";
      appendJSONInteger(out, e.count);
      break;
    case Event::Kind::kDisconnected:
      break;
    case Event::Kind::kReconnected:
      appendSecondsMember(out, "offline_s", e.lasted);
      break;
    case Event::Kind::kNoServer:
      appendMember(out, "error", e.reason);
      break;
    case Event::Kind::kConnected:
      appendSecondsMember(out, "waited_s", e.lasted);
      break;
  }
  out += '}';
  return out;
}

}  // namespace emu

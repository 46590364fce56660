#include "cmd/watch/core/record.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <vector>

#include "cmd/watch/core/plural.h"
#include "lib/duration.h"
#include "lib/json.h"
#include "lib/quote.h"
#include "lib/wire.h"

namespace emu {

namespace {

// A record is an object of scalars; anything nested deeper than this is
// refused by the parser itself, whatever its size.
constexpr std::size_t kMaxDepth = 4;
// The most a payload within the limit grows to when its integers past the
// 64-bit range gain an exponent (withLongIntegersAsNumbers): each of them
// is at least 20 bytes long and gains 2.
constexpr std::size_t kMaxParsedBytes = kMaxPayloadBytes + kMaxPayloadBytes / 10;
// How much of each text a canonical-form reason shows from the first difference.
constexpr std::size_t kDifferenceShown = 16;

enum class MemberType { kString, kInteger, kNumber };

struct Member {
  std::string_view key;
  MemberType type;
};

constexpr std::array<Member, 8> kMembers{{
    {"node_id", MemberType::kString},
    {"ts", MemberType::kInteger},
    {"status", MemberType::kString},
    {"active_calls", MemberType::kInteger},
    {"max_calls", MemberType::kInteger},
    {"idle_cpu", MemberType::kNumber},
    {"load_avg", MemberType::kNumber},
    {"call_failure_rate", MemberType::kNumber},
}};

// The eight values as read, before they are judged; the texts point into
// the payload or into the parser's own buffer.
struct ReadValues {
  std::string_view nodeID;
  std::int64_t ts = 0;
  std::string_view status;
  std::int64_t activeCalls = 0;
  std::int64_t maxCalls = 0;
  double idleCPU = 0;
  double loadAvg = 0;
  double callFailureRate = 0;
};

std::string_view parseErrorText(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY: return "пусто";
    case simdjson::UTF8_ERROR: return "неверный UTF-8";
    case simdjson::NUMBER_ERROR: return "неверное число";
    case simdjson::STRING_ERROR:
    case simdjson::UNESCAPED_CHARS:
    case simdjson::UNCLOSED_STRING: return "неверная строка";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "неверный литерал";
    case simdjson::DEPTH_ERROR: return "слишком глубокая вложенность";
    default: return "нарушена структура";
  }
}

void fail(RecordCheck& check, ViolationKind kind, std::string reason, std::string_view member = {},
          std::string seen = {}, std::string expected = {}) {
  check.violation = kind;
  check.reason = std::move(reason);
  check.member.assign(member);
  check.seen = std::move(seen);
  check.expected = std::move(expected);
}

// The JSON type of a value, as the type fields name it.
std::string_view typeOf(simdjson::dom::element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY: return "array";
    case simdjson::dom::element_type::OBJECT: return "object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64: return "integer";
    case simdjson::dom::element_type::DOUBLE: return "number";
    case simdjson::dom::element_type::STRING: return "string";
    case simdjson::dom::element_type::BOOL: return "boolean";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
  }
  return "";
}

// The first byte where `got` and `want` differ, with a little of each from
// there: the one comparison that finds whitespace, key spelling, float text
// and escapes all at once.
std::string canonicalDifference(std::string_view got, std::string_view want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "не каноническая запись: с байта " + std::to_string(at) + " " +
         quoteText(got.substr(at, kDifferenceShown)) + " вместо " +
         quoteText(want.substr(at, kDifferenceShown));
}

// Where the canonical difference starts: what came and what the encoder
// writes, from there.
void failCanonical(RecordCheck& check, std::string_view got, std::string_view want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  fail(check, ViolationKind::kCanonical, canonicalDifference(got, want), {},
       std::string(got.substr(at, kDifferenceShown)),
       std::string(want.substr(at, kDifferenceShown)));
}

// The keys of the top-level members whose values were integers past the
// 64-bit range, as they stand in the payload.
using LongIntegerKeys = std::vector<std::string_view>;

// Whether `token` is a JSON integer (no fraction, no exponent) that no
// 64-bit integer holds.
bool isLongInteger(std::string_view token) {
  std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  const char* end = token.data() + token.size();
  if (token.starts_with('-')) {
    std::int64_t v = 0;
    return std::from_chars(token.data(), end, v).ec == std::errc::result_out_of_range;
  }
  std::uint64_t v = 0;
  return std::from_chars(token.data(), end, v).ec == std::errc::result_out_of_range;
}

// The parser refuses an integer past the 64-bit range as a broken number,
// though it is valid JSON and one integer past int64 like any other: `out`
// is the payload with each such integer given the exponent "e0", which the
// parser reads as a double of the same value, so that the member is judged
// by its type whatever the size. False when there was none.
bool withLongIntegersAsNumbers(std::string_view payload, std::string& out, LongIntegerKeys& keys) {
  out.clear();
  keys.clear();
  int depth = 0;
  std::size_t rewritten = 0;
  std::string_view lastString;  // at depth 1, the key of the value that follows
  std::size_t i = 0;
  while (i < payload.size()) {
    char c = payload[i];
    if (c == '"') {
      std::size_t close = i + 1;
      while (close < payload.size() && payload[close] != '"') {
        close += payload[close] == '\\' ? 2 : 1;
      }
      close = std::min(close, payload.size());
      lastString = payload.substr(i + 1, close - i - 1);
      std::size_t next = std::min(close + 1, payload.size());
      out.append(payload.substr(i, next - i));
      i = next;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string_view token =
          payload.substr(i, payload.find_first_not_of("+-0123456789.eE", i) - i);
      out.append(token);
      if (isLongInteger(token)) {
        out.append("e0");
        ++rewritten;
        if (depth == 1) keys.push_back(lastString);
      }
      i += token.size();
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    out.push_back(c);
    ++i;
  }
  return rewritten > 0;
}

// Reads the members of a parsed object in order; the first problem of
// structure or type is the one reported.
bool readMembers(simdjson::dom::object object, const LongIntegerKeys& longIntegers,
                 ReadValues& values, RecordCheck& check) {
  static constexpr std::array<std::string_view, 3> kTypeNames{"не строка", "не целое число (int64)",
                                                              "не число"};
  static constexpr std::array<std::string_view, 3> kTypeTokens{"string", "int64", "number"};
  std::size_t index = 0;
  for (simdjson::dom::key_value_pair member : object) {
    if (index == kMembers.size()) {
      fail(check, ViolationKind::kMembers, "членов больше восьми", member.key);
      return false;
    }
    const Member& want = kMembers[index];
    if (member.key != want.key) {
      fail(check, ViolationKind::kMembers,
           "член " + std::to_string(index + 1) + " — " + quoteText(member.key) + ", ожидался " +
               quoteText(want.key),
           want.key, std::string(member.key), std::string(want.key));
      return false;
    }
    bool typed = true;
    switch (index) {
      case 0: typed = member.value.get_string().get(values.nodeID) == simdjson::SUCCESS; break;
      case 1: typed = member.value.get_int64().get(values.ts) == simdjson::SUCCESS; break;
      case 2: typed = member.value.get_string().get(values.status) == simdjson::SUCCESS; break;
      case 3: typed = member.value.get_int64().get(values.activeCalls) == simdjson::SUCCESS; break;
      case 4: typed = member.value.get_int64().get(values.maxCalls) == simdjson::SUCCESS; break;
      // Integers are numbers too: 45 is the canonical text of 45.0.
      case 5: typed = member.value.get_double().get(values.idleCPU) == simdjson::SUCCESS; break;
      case 6: typed = member.value.get_double().get(values.loadAvg) == simdjson::SUCCESS; break;
      default:
        typed = member.value.get_double().get(values.callFailureRate) == simdjson::SUCCESS;
        break;
    }
    if (!typed) {
      // An integer past the 64-bit range was read as a double.
      bool longInteger = std::find(longIntegers.begin(), longIntegers.end(), member.key) !=
                         longIntegers.end();
      fail(check, ViolationKind::kType,
           quoteText(want.key) + " — " +
               std::string(kTypeNames[static_cast<std::size_t>(want.type)]),
           want.key, std::string(longInteger ? "integer" : typeOf(member.value)),
           std::string(kTypeTokens[static_cast<std::size_t>(want.type)]));
      return false;
    }
    ++index;
  }
  if (index < kMembers.size()) {
    fail(check, ViolationKind::kMembers, "нет члена " + quoteText(kMembers[index].key),
         kMembers[index].key, {}, std::string(kMembers[index].key));
    return false;
  }
  return true;
}

bool judgeCount(std::string_view key, std::int64_t v, RecordCheck& check) {
  if (v >= 0) return true;
  fail(check, ViolationKind::kRange, std::string(key) + " " + std::to_string(v) + " меньше 0", key,
       std::to_string(v), ">=0");
  return false;
}

bool judgePercent(std::string_view key, double v, RecordCheck& check) {
  if (v >= 0 && v <= 100) return true;
  fail(check, ViolationKind::kRange, std::string(key) + " " + numberText(v) + " вне 0–100", key,
       numberText(v), "0–100");
  return false;
}

bool judgeClock(std::int64_t ts, std::int64_t now, RecordCheck& check) {
  // Any int64 may arrive; a difference beyond the range is saturated.
  check.skewKnown = true;
  if (__builtin_sub_overflow(ts, now, &check.skew)) check.skew = ts > now ? INT64_MAX : INT64_MIN;
  if (check.skew <= kClockToleranceSeconds && check.skew >= -kClockToleranceSeconds) return true;
  fail(check, ViolationKind::kClock,
       "ts расходится с часами наблюдателя на " + std::string(check.skew > 0 ? "+" : "") +
           formatSeconds(check.skew) + " (допуск ±" + formatSeconds(kClockToleranceSeconds) + ")",
       "ts", std::to_string(ts), std::to_string(now));
  return false;
}

// The value rules, in member order, with the values moved into `metric`.
bool judgeValues(const ReadValues& v, std::string_view subjectNodeID, std::int64_t now,
                 nodeMetric& metric, RecordCheck& check) {
  if (v.nodeID != subjectNodeID) {
    fail(check, ViolationKind::kNodeID,
         "node_id " + quoteText(v.nodeID) + " не совпадает с темой " +
             quoteText(std::string(kSubjectPrefix) + std::string(subjectNodeID)),
         "node_id", std::string(v.nodeID), std::string(subjectNodeID));
    return false;
  }
  if (!judgeClock(v.ts, now, check)) return false;
  if (v.status != "ok" && v.status != "down") {
    fail(check, ViolationKind::kStatus,
         "status " + quoteText(v.status) + " — не \"ok\" и не \"down\"", "status",
         std::string(v.status), "ok|down");
    return false;
  }
  if (!judgeCount("active_calls", v.activeCalls, check) ||
      !judgeCount("max_calls", v.maxCalls, check) || !judgePercent("idle_cpu", v.idleCPU, check)) {
    return false;
  }
  if (!(v.loadAvg >= 0)) {
    fail(check, ViolationKind::kRange, "load_avg " + numberText(v.loadAvg) + " меньше 0",
         "load_avg", numberText(v.loadAvg), ">=0");
    return false;
  }
  if (!judgePercent("call_failure_rate", v.callFailureRate, check)) return false;

  metric.NodeID.assign(v.nodeID);
  metric.TS = v.ts;
  metric.Status = v.status == "ok" ? "ok" : "down";
  metric.ActiveCalls = v.activeCalls;
  metric.MaxCalls = v.maxCalls;
  metric.IdleCPU = v.idleCPU;
  metric.LoadAvg = v.loadAvg;
  metric.CallFailureRate = v.callFailureRate;
  return true;
}

// A scanner of the one layout the encoder writes. It gives up, leaving the
// judgement to the parser, at the first byte it does not expect; what it
// accepts still has to come back byte for byte from the encoder.
class LayoutScanner {
 public:
  explicit LayoutScanner(std::string_view payload) : rest_(payload) {}

  bool scan(ReadValues& v) {
    return literal("{\"node_id\":") && plainString(v.nodeID) && literal(",\"ts\":") &&
           number(v.ts) && literal(",\"status\":") && plainString(v.status) &&
           literal(",\"active_calls\":") && number(v.activeCalls) && literal(",\"max_calls\":") &&
           number(v.maxCalls) && literal(",\"idle_cpu\":") && number(v.idleCPU) &&
           literal(",\"load_avg\":") && number(v.loadAvg) && literal(",\"call_failure_rate\":") &&
           number(v.callFailureRate) && literal("}") && rest_.empty();
  }

 private:
  bool literal(std::string_view text) {
    if (!rest_.starts_with(text)) return false;
    rest_.remove_prefix(text.size());
    return true;
  }

  // A string of printable ASCII that the encoder writes as it stands.
  bool plainString(std::string_view& out) {
    if (!literal("\"")) return false;
    std::size_t n = 0;
    for (; n < rest_.size() && rest_[n] != '"'; ++n) {
      char c = rest_[n];
      if (c < 0x20 || c > 0x7e || c == '\\' || c == '<' || c == '>' || c == '&') return false;
    }
    if (n == rest_.size()) return false;
    out = rest_.substr(0, n);
    rest_.remove_prefix(n + 1);
    return true;
  }

  // A number as far as from_chars reads one. It takes some texts JSON does
  // not ("inf", "1.", a leading zero); none of them comes back from the
  // encoder, so none passes.
  template <typename T>
  bool number(T& out) {
    auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), out);
    if (ec != std::errc() || end == rest_.data()) return false;
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return true;
  }

  std::string_view rest_;
};

}  // namespace

std::string_view violationToken(ViolationKind kind) {
  switch (kind) {
    case ViolationKind::kNone: return "none";
    case ViolationKind::kSubject: return "subject";
    case ViolationKind::kJSON: return "json";
    case ViolationKind::kMembers: return "members";
    case ViolationKind::kType: return "type";
    case ViolationKind::kNodeID: return "node-id";
    case ViolationKind::kStatus: return "status";
    case ViolationKind::kRange: return "range";
    case ViolationKind::kClock: return "clock";
    case ViolationKind::kCanonical: return "canonical";
  }
  return "none";
}

// simdjson's DOM parser: it validates the whole document (UTF-8 included)
// before anything is read from it, keeps the members in their order, and
// picks its fastest kernel for the CPU at run time. The copy gives it the
// padding it reads past the end.
struct RecordChecker::Parser {
  simdjson::dom::parser dom{kMaxParsedBytes};
  std::string padded;
  std::string rewritten;  // withLongIntegersAsNumbers
};

RecordChecker::RecordChecker() : parser_(std::make_unique<Parser>()) {
  // Allocated once, at the largest size accepted: no record makes it grow.
  if (parser_->dom.allocate(kMaxParsedBytes, kMaxDepth) != simdjson::SUCCESS) {
    throw std::bad_alloc();
  }
  parser_->padded.reserve(kMaxParsedBytes + simdjson::SIMDJSON_PADDING);
}

RecordChecker::~RecordChecker() = default;

RecordCheck RecordChecker::check(std::string_view subject, std::string_view payload,
                                 std::int64_t nowSeconds, nodeMetric& metric) {
  RecordCheck check;
  check.nodeID = nodeIDOfSubject(subject);
  ReadValues values;
  std::string error;
  // A payload past the limit goes to the parser's path, which refuses it
  // unread: the encoder writes records of any length, so coming back from
  // it byte for byte says nothing about the size.
  if (!check.nodeID.empty() && payload.size() <= kMaxPayloadBytes &&
      LayoutScanner(payload).scan(values) &&
      judgeValues(values, check.nodeID, nowSeconds, metric, check) &&
      encodePayload(metric, encoded_, error) && encoded_ == payload) {
    check.parsedObject = true;
    return check;
  }
  return checkWithParser(subject, payload, nowSeconds, metric);
}

bool RecordChecker::parsesAsObject(std::string_view payload) {
  if (payload.size() > kMaxPayloadBytes) return false;
  std::string& padded = parser_->padded;
  padded.assign(payload);
  simdjson::dom::element root;
  return parser_->dom.parse(padded.data(), padded.size(), false).get(root) == simdjson::SUCCESS &&
         root.is_object();
}

RecordCheck RecordChecker::checkWithParser(std::string_view subject, std::string_view payload,
                                           std::int64_t nowSeconds, nodeMetric& metric) {
  RecordCheck check;
  check.nodeID = nodeIDOfSubject(subject);
  if (check.nodeID.empty()) {
    fail(check, ViolationKind::kSubject,
         "тема " + quoteText(subject) + " не вида korvo.metrics.<id>", {}, std::string(subject),
         "korvo.metrics.<id>");
    check.parsedObject = parsesAsObject(payload);
    return check;
  }
  if (payload.size() > kMaxPayloadBytes) {
    fail(check, ViolationKind::kJSON,
         "не запись: " + countOf(static_cast<std::int64_t>(payload.size()), kByteForms) +
             ", больше " + std::to_string(kMaxPayloadBytes),
         {}, std::to_string(payload.size()), "<=" + std::to_string(kMaxPayloadBytes));
    return check;
  }

  std::string& padded = parser_->padded;
  padded.assign(payload);
  simdjson::dom::element root;
  simdjson::error_code parsed = parser_->dom.parse(padded.data(), padded.size(), false).get(root);
  LongIntegerKeys longIntegers;
  if (parsed == simdjson::NUMBER_ERROR &&
      withLongIntegersAsNumbers(payload, parser_->rewritten, longIntegers)) {
    padded.assign(parser_->rewritten);
    simdjson::dom::element again;
    if (parser_->dom.parse(padded.data(), padded.size(), false).get(again) == simdjson::SUCCESS) {
      root = again;
      parsed = simdjson::SUCCESS;
    }
  }
  if (parsed != simdjson::SUCCESS) {
    fail(check, ViolationKind::kJSON, "не JSON: " + std::string(parseErrorText(parsed)));
    return check;
  }
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) {
    fail(check, ViolationKind::kMembers, "не объект", {}, std::string(typeOf(root)), "object");
    return check;
  }
  check.parsedObject = true;
  ReadValues values;
  if (!readMembers(object, longIntegers, values, check) ||
      !judgeValues(values, check.nodeID, nowSeconds, metric, check)) {
    return check;
  }
  std::string error;
  if (!encodePayload(metric, encoded_, error) || encoded_ != payload) {
    failCanonical(check, payload, encoded_);
  }
  return check;
}

}  // namespace emu

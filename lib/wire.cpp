#include "lib/wire.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "lib/json.h"

namespace emu {

namespace {

bool appendFloatMember(std::string& out, std::string_view key, double v, std::string& error) {
  out.append(key);
  if (appendJSONFloat(out, v)) return true;
  error = unsupportedFloatError(v);
  return false;
}

// The widest %.2f text: a sign, the integer digits of the largest double, the
// point and two decimals.
constexpr std::size_t kWidestFixed = 1 + (std::numeric_limits<double>::max_exponent10 + 1) + 1 + 2;

// std::to_chars with a precision is defined as printf's text, and it skips
// printf's format parsing; it still works through the exact decimal value.
void appendFixedExactly(std::string& out, double v, int decimals) {
  char text[kWidestFixed];
  auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
  out.append(text, result.ptr);
}

constexpr double kPowersOfTen[] = {1, 10, 100};

// printf rounds the exact value of v times 10^decimals to the nearest
// integer, a tie to the even one. nearbyint rounds the product as the
// floating-point multiply rounded it, which can differ only next to a tie;
// the fma gives that product's distance to the integer chosen, rounded
// once, and rounding keeps a distance of 0.5 or more at 0.5 or more. So a
// distance below 0.5 proves the integer is printf's, and anything else
// (a tie, or too close to one to tell) is left to the exact conversion.
// Returns false, appending nothing, in that case and for values too large
// for the integer.
bool appendFixedByRounding(std::string& out, double v, int decimals) {
  const double scale = kPowersOfTen[decimals];
  const double rounded = std::nearbyint(v * scale);
  if (!(std::fabs(rounded) < 0x1p53)) return false;
  if (!(std::fabs(std::fma(v, scale, -rounded)) < 0.5)) return false;

  // The integer's digits, zero-padded to one more than the decimals so a
  // digit stands before the point, and the point placed `decimals` digits
  // from the right. The sign is v's: printf writes "-0.00" for -0.001.
  char text[32];
  char* const digitsAt = text + 4;  // room for the padding
  char* start = digitsAt;
  char* end = std::to_chars(digitsAt, text + sizeof text,
                            static_cast<std::uint64_t>(std::fabs(rounded))).ptr;
  while (end - start <= decimals) *--start = '0';
  const std::size_t whole = static_cast<std::size_t>(end - start - decimals);
  if (std::signbit(v)) out += '-';
  out.append(start, whole);
  if (decimals > 0) {
    out += '.';
    out.append(start + whole, static_cast<std::size_t>(decimals));
  }
  return true;
}

}  // namespace

void appendFixedDecimals(std::string& out, double v, int decimals) {
  if (!appendFixedByRounding(out, v, decimals)) appendFixedExactly(out, v, decimals);
}

void appendRecordValues(std::string& line, const nodeMetric& m) {
  line += "calls=";
  appendJSONInteger(line, m.ActiveCalls);
  line += '/';
  appendJSONInteger(line, m.MaxCalls);
  line += " idle=";
  appendFixedDecimals(line, m.IdleCPU, 0);
  line += "% load=";
  appendFixedDecimals(line, m.LoadAvg, 2);
  line += " fail=";
  appendFixedDecimals(line, m.CallFailureRate, 1);
  line += "% status=";
  line += m.Status;
}

std::string fixedDecimals(double v, int decimals) {
  std::string text;
  appendFixedDecimals(text, v, decimals);
  return text;
}

std::string numberText(double v) {
  std::string text;
  if (!appendJSONFloat(text, v)) text.push_back('?');
  return text;
}

namespace {

void appendSubject(std::string& subject, std::string_view nodeID) {
  subject.append(kSubjectPrefix).append(nodeID);
}

// The payload's text up to the timestamp: {"node_id":"pbx-01","ts":
void appendPayloadHead(std::string& text, std::string_view nodeID) {
  text += "{\"node_id\":";
  appendJSONString(text, nodeID);
  text += ",\"ts\":";
}

// The status member and the key after it: ,"status":"ok","active_calls":
void appendStatusMember(std::string& text, std::string_view status) {
  text += ",\"status\":";
  appendJSONString(text, status);
  text += ",\"active_calls\":";
}

// Texts made from a key that comes back record after record (a node ID, a
// status), each made once and kept from pass to pass. A fleet has a few
// nodes and two statuses; past kKept keys a text is made afresh every time,
// so a caller with ever new keys cannot make the list grow.
class KeptTexts {
 public:
  using Make = void (*)(std::string& text, std::string_view key);

  explicit KeptTexts(Make make) : make_(make) { kept_.reserve(kKept); }

  // Valid until the next call.
  std::string_view of(std::string_view key) {
    for (const Entry& entry : kept_) {
      if (entry.key == key) return entry.text;
    }
    Entry& entry = kept_.size() < kKept ? kept_.emplace_back() : fresh_;
    entry.key.assign(key);
    entry.text.clear();
    make_(entry.text, key);
    return entry.text;
  }

 private:
  static constexpr std::size_t kKept = 16;
  struct Entry {
    std::string key;
    std::string text;
  };
  Make make_;
  std::vector<Entry> kept_;
  Entry fresh_;
};

// The texts each thread that encodes keeps from record to record: those of
// its nodes' subjects and payload heads and of the statuses.
struct EncoderTexts {
  KeptTexts subjects{appendSubject};
  KeptTexts payloadHeads{appendPayloadHead};
  KeptTexts statusMembers{appendStatusMember};
};

EncoderTexts& threadEncoderTexts() {
  thread_local EncoderTexts texts;
  return texts;
}

}  // namespace

std::string subjectFor(std::string_view nodeID) {
  std::string subject;
  appendSubject(subject, nodeID);
  return subject;
}

std::string_view keptSubjectFor(std::string_view nodeID) {
  return threadEncoderTexts().subjects.of(nodeID);
}

std::string_view nodeIDOfSubject(std::string_view subject) {
  if (!subject.starts_with(kSubjectPrefix)) return {};
  std::string_view id = subject.substr(kSubjectPrefix.size());
  if (id.empty() || id.find('.') != std::string_view::npos) return {};
  return id;
}

bool encodePayload(const nodeMetric& m, std::string& payload, std::string& error) {
  EncoderTexts& texts = threadEncoderTexts();
  payload.assign(texts.payloadHeads.of(m.NodeID));
  appendJSONInteger(payload, m.TS);
  payload += texts.statusMembers.of(m.Status);
  appendJSONInteger(payload, m.ActiveCalls);
  payload += ",\"max_calls\":";
  appendJSONInteger(payload, m.MaxCalls);
  bool ok = appendFloatMember(payload, ",\"idle_cpu\":", m.IdleCPU, error) &&
            appendFloatMember(payload, ",\"load_avg\":", m.LoadAvg, error) &&
            appendFloatMember(payload, ",\"call_failure_rate\":", m.CallFailureRate, error);
  if (!ok) {
    payload.clear();
    return false;
  }
  payload += '}';
  return true;
}

}  // namespace emu

#include "lib/wire.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/json.h"

namespace emu {

namespace {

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

// nearbyint's result, which the library computes in a call: below 2^52,
// adding 2^52 leaves no bits below the point, so the sum rounds the
// magnitude to an integer as the current rounding mode does, and taking
// 2^52 off again is exact; from 2^52 on every double is an integer. The
// sign is kept, -0.3 giving -0 as nearbyint does.
double nearestInteger(double x) {
  const double magnitude = std::fabs(x);
  if (!(magnitude < 0x1p52)) return x;
  return std::copysign((magnitude + 0x1p52) - 0x1p52, x);
}

// printf rounds the exact value of v times 10^decimals to the nearest
// integer, a tie to the even one. nearbyint rounds the product as the
// floating-point multiply rounded it, which can differ only next to a tie;
// the fma gives that product's distance to the integer chosen, rounded
// once, and rounding keeps a distance of 0.5 or more at 0.5 or more. So a
// distance below 0.5 proves the integer is printf's, and anything else
// (a tie, or too close to one to tell) is left to the exact conversion.
// Leaves that integer's magnitude in `rounded` and returns true when it is
// proved and below 2^53.
bool roundedForFixed(double v, int decimals, std::uint64_t& rounded) {
  const double scale = kPowersOfTen[decimals];
  const double nearest = nearestInteger(v * scale);
  if (!(std::fabs(nearest) < 0x1p53)) return false;
  // A product by 1 is exact, and so is its distance to the nearest integer.
  const double distance = decimals == 0 ? v - nearest : std::fma(v, scale, -nearest);
  if (!(std::fabs(distance) < 0.5)) return false;
  rounded = static_cast<std::uint64_t>(std::fabs(nearest));
  return true;
}

// A sign, the 16 digits of an integer below 2^53 and the point.
constexpr std::size_t kFixedRoundedRoom = 18;

// The text of roundedForFixed's integer for v: its digits with the point
// `decimals` from the right and a digit before it. The sign is v's: printf
// writes "-0.00" for -0.001.
char* writeFixedRounded(char* at, double v, std::uint64_t rounded, int decimals) {
  if (std::signbit(v)) *at++ = '-';
  // The divisors are constants, so each division is a multiplication.
  switch (decimals) {
    case 1:
      at = writeJSONInteger(at, static_cast<std::int64_t>(rounded / 10));
      at[0] = '.';
      at[1] = static_cast<char>('0' + rounded % 10);
      return at + 2;
    case 2:
      at = writeJSONInteger(at, static_cast<std::int64_t>(rounded / 100));
      at[0] = '.';
      at[1] = static_cast<char>('0' + rounded % 100 / 10);
      at[2] = static_cast<char>('0' + rounded % 10);
      return at + 3;
    default: return writeJSONInteger(at, static_cast<std::int64_t>(rounded));
  }
}

// A string literal copied without its NUL: a copy of a length the compiler
// knows, which it makes a few moves.
template <std::size_t N>
char* writeLiteral(char* at, const char (&text)[N]) {
  std::memcpy(at, text, N - 1);
  return at + (N - 1);
}

char* writeText(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// The values text one piece at a time, for values the rounding cannot tell.
void appendRecordValuesPieceByPiece(std::string& line, const nodeMetric& m) {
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

// Room for the values text past the status: its words and its numbers.
constexpr std::size_t kValuesRoom =
    sizeof "calls=/ idle=% load= fail=% status=" + 2 * (1 + kIntegerRoom) + 3 * kFixedRoundedRoom;

}  // namespace

void appendFixedDecimals(std::string& out, double v, int decimals) {
  std::uint64_t rounded;
  if (!roundedForFixed(v, decimals, rounded)) return appendFixedExactly(out, v, decimals);
  char text[kFixedRoundedRoom];
  out.append(text, writeFixedRounded(text, v, rounded, decimals));
}

// Once room for the whole text is made, each piece is written in place,
// with no check of the string's capacity at every piece.
void appendRecordValues(std::string& line, const nodeMetric& m) {
  std::uint64_t idle, load, fail;
  if (!roundedForFixed(m.IdleCPU, 0, idle) || !roundedForFixed(m.LoadAvg, 2, load) ||
      !roundedForFixed(m.CallFailureRate, 1, fail)) {
    return appendRecordValuesPieceByPiece(line, m);
  }
  const std::string_view status = m.Status;
  const std::size_t start = line.size();
  line.resize(start + kValuesRoom + status.size());
  char* at = line.data() + start;
  at = writeLiteral(at, "calls=");
  at = writeJSONInteger(at, m.ActiveCalls);
  *at++ = '/';
  at = writeJSONInteger(at, m.MaxCalls);
  at = writeLiteral(at, " idle=");
  at = writeFixedRounded(at, m.IdleCPU, idle, 0);
  at = writeLiteral(at, "% load=");
  at = writeFixedRounded(at, m.LoadAvg, load, 2);
  at = writeLiteral(at, " fail=");
  at = writeFixedRounded(at, m.CallFailureRate, fail, 1);
  at = writeLiteral(at, "% status=");
  at = writeText(at, status);
  line.resize(static_cast<std::size_t>(at - line.data()));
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
      if (sameKey(entry.key, key)) return entry.text;
    }
    Entry& entry = kept_.size() < kKept ? kept_.emplace_back() : fresh_;
    entry.key.assign(key);
    entry.text.clear();
    make_(entry.text, key);
    return entry.text;
  }

 private:
  // The keys of a fleet ("pbx-01", "pbx-02") tend to share a length and to
  // differ in their last byte, which rules most of them out with no call
  // to compare the rest.
  static bool sameKey(std::string_view kept, std::string_view key) {
    return kept.size() == key.size() && (key.empty() || kept.back() == key.back()) && kept == key;
  }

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
// The text of a record's timestamp, made once for all the records of one
// second. The whole buffer is copied, a copy of a length the compiler
// knows; what follows the digits is written over.
class KeptSeconds {
 public:
  static constexpr std::size_t kCopy = 24;
  static_assert(kCopy >= 1 + kIntegerRoom);

  char* write(char* at, std::int64_t seconds) {
    if (seconds != seconds_ || size_ == 0) {
      size_ = static_cast<std::size_t>(writeJSONInteger(text_, seconds) - text_);
      seconds_ = seconds;
    }
    std::memcpy(at, text_, kCopy);
    return at + size_;
  }

 private:
  std::int64_t seconds_ = 0;
  std::size_t size_ = 0;
  char text_[kCopy] = {};
};

struct EncoderTexts {
  KeptTexts subjects{appendSubject};
  KeptTexts payloadHeads{appendPayloadHead};
  KeptTexts statusMembers{appendStatusMember};
  KeptSeconds seconds;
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

namespace {

// Room for the payload past its kept texts: its keys and its numbers.
constexpr std::size_t kPayloadRoom =
    sizeof ",\"max_calls\":,\"idle_cpu\":,\"load_avg\":,\"call_failure_rate\":}" +
    KeptSeconds::kCopy + 2 * (1 + kIntegerRoom) + 3 * kFloatRoom;

}  // namespace

bool appendPayload(const nodeMetric& m, std::string& out, std::string& error) {
  // Checked before anything is written, in the payload's order: the
  // complaint is about the first float that has no text.
  for (double v : {m.IdleCPU, m.LoadAvg, m.CallFailureRate}) {
    if (!std::isfinite(v)) {
      error = unsupportedFloatError(v);
      return false;
    }
  }
  EncoderTexts& texts = threadEncoderTexts();
  const std::string_view head = texts.payloadHeads.of(m.NodeID);
  const std::string_view status = texts.statusMembers.of(m.Status);
  const std::size_t start = out.size();
  out.resize(start + head.size() + status.size() + kPayloadRoom);
  char* at = out.data() + start;
  at = writeText(at, head);
  at = texts.seconds.write(at, m.TS);
  at = writeText(at, status);
  at = writeJSONInteger(at, m.ActiveCalls);
  at = writeLiteral(at, ",\"max_calls\":");
  at = writeJSONInteger(at, m.MaxCalls);
  at = writeLiteral(at, ",\"idle_cpu\":");
  at = writeJSONFloat(at, m.IdleCPU);
  at = writeLiteral(at, ",\"load_avg\":");
  at = writeJSONFloat(at, m.LoadAvg);
  at = writeLiteral(at, ",\"call_failure_rate\":");
  at = writeJSONFloat(at, m.CallFailureRate);
  *at++ = '}';
  out.resize(static_cast<std::size_t>(at - out.data()));
  return true;
}

bool encodePayload(const nodeMetric& m, std::string& payload, std::string& error) {
  payload.clear();
  return appendPayload(m, payload, error);
}

}  // namespace emu

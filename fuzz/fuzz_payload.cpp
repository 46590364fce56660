// encodePayload on a snapshot made of fuzz bytes: any node id and status
// bytes, any integers, any doubles including NaN, infinities, -0 and
// subnormals. Encoding fails exactly when a float is not finite, with the
// complaint about the first such float; otherwise the payload is the compact
// record in key order, every string reads back, every integer and every
// float (through strtod) reads back as the same value.

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/json_check.h"
#include "fuzz/property.h"
#include "lib/wire.h"

using fuzzcheck::require;

namespace {

// Copies eight raw bytes into the double, so every bit pattern can occur. The buffer starts zeroed
// because ConsumeData copies only what is left: with the input used up the result is 0.0, not an
// indeterminate value.
double takeAnyDouble(FuzzedDataProvider& provider) {
  unsigned char bytes[sizeof(double)] = {};
  provider.ConsumeData(bytes, sizeof bytes);
  double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// Meant for non-finite values only. NaN is tested first because v > 0 is false for it and would
// give "-Inf".
std::string expectedComplaint(double v) {
  std::string what = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  return "json: unsupported value: " + what;
}

void requireStringMember(std::string_view& rest, std::string_view key, std::string_view value) {
  require(fuzzcheck::takeLiteral(rest, key), "the members come in key order");
  std::optional<std::string> text = fuzzcheck::takeJSONString(rest);
  require(text.has_value(), "string members are well-formed JSON strings");
  require(*text == fuzzcheck::withReplacementCharacters(value), "string members read back");
}

// The key carries its leading comma and its colon, so a match also proves the punctuation. The
// returned view points into the payload and is valid only as long as that is.
std::string_view requireNumberMember(std::string_view& rest, std::string_view key) {
  require(fuzzcheck::takeLiteral(rest, key), "the members come in key order");
  std::optional<std::string_view> number = fuzzcheck::takeJSONNumber(rest);
  require(number.has_value(), "number members are well-formed JSON numbers");
  return *number;
}

void requireIntegerMember(std::string_view& rest, std::string_view key, std::int64_t value) {
  std::string_view number = requireNumberMember(rest, key);
  std::int64_t read = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), read);
  // The end check refuses valid JSON numbers that are not plain integers: for "1e3" from_chars
  // reads 1 and stops at the "e".
  require(error == std::errc() && end == number.data() + number.size() && read == value,
          "integer members are plain decimals that read back");
}

void requireFloatMember(std::string_view& rest, std::string_view key, double value) {
  // strtod needs a terminated string, and the view ends in the middle of the payload, hence the
  // copy.
  std::string number(requireNumberMember(rest, key));
  char* end = nullptr;
  double read = std::strtod(number.c_str(), &end);
  require(end == number.c_str() + number.size() && read == value,
          "float members read back through strtod as the same double");
}

void checkRecord(std::string_view payload, const emu::nodeMetric& m) {
  require(payload.starts_with("{\"node_id\":") && payload.ends_with('}'),
          "the payload is one object starting with node_id");
  for (char c : payload) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would compare as -61 and fail without the
    // cast.
    require(static_cast<unsigned char>(c) >= 0x20, "the payload holds no raw control byte");
  }
  // Only the opening brace goes, so the first key is matched without a comma. From here each call
  // moves `rest` past one member, which makes the order of the calls the order required of the
  // keys.
  std::string_view rest = payload.substr(1);
  requireStringMember(rest, "\"node_id\":", m.NodeID);
  requireIntegerMember(rest, ",\"ts\":", m.TS);
  requireStringMember(rest, ",\"status\":", m.Status);
  requireIntegerMember(rest, ",\"active_calls\":", m.ActiveCalls);
  requireIntegerMember(rest, ",\"max_calls\":", m.MaxCalls);
  requireFloatMember(rest, ",\"idle_cpu\":", m.IdleCPU);
  requireFloatMember(rest, ",\"load_avg\":", m.LoadAvg);
  requireFloatMember(rest, ",\"call_failure_rate\":", m.CallFailureRate);
  require(rest == "}", "nothing but the closing brace follows the last member");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  emu::nodeMetric m;
  // The order of these calls decides how input bytes map to fields; changing it gives saved inputs
  // a different meaning.
  m.NodeID = provider.ConsumeRandomLengthString(64);
  // Kept in a local so that the c_str() pointer stays valid through encoding and checking. The
  // status ends at the first NUL byte drawn.
  std::string status = provider.ConsumeRandomLengthString(16);
  m.Status = status.c_str();
  m.TS = provider.ConsumeIntegral<std::int64_t>();
  m.ActiveCalls = provider.ConsumeIntegral<std::int64_t>();
  m.MaxCalls = provider.ConsumeIntegral<std::int64_t>();
  m.IdleCPU = takeAnyDouble(provider);
  m.LoadAvg = takeAnyDouble(provider);
  m.CallFailureRate = takeAnyDouble(provider);

  std::optional<double> firstNonFinite;
  // Same order as the members in the payload: 5, -Inf, NaN must yield the complaint about -Inf.
  for (double v : {m.IdleCPU, m.LoadAvg, m.CallFailureRate}) {
    if (!firstNonFinite && !std::isfinite(v)) firstNonFinite = v;
  }

  // Starts non-empty so that an encoder that appended, or left the buffer alone on failure, would
  // be caught.
  std::string payload = "left from an earlier record";
  std::string error;
  bool encoded = emu::encodePayload(m, payload, error);
  require(encoded == !firstNonFinite, "encoding fails exactly when a float is not finite");
  if (encoded) {
    checkRecord(payload, m);
  } else {
    require(payload.empty(), "a failed encoding leaves no payload");
    // The dereference holds because the check after encoding has already aborted if encoding
    // failed with all floats finite.
    require(error == expectedComplaint(*firstNonFinite), "the complaint names the first bad float");
  }
  return 0;
}

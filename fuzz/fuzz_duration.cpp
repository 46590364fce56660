// parseDuration on arbitrary text never misbehaves, and what it accepts
// survives the trip through the text form the log and the usage show:
// formatDuration of a parsed value parses back to the same value. The first
// eight bytes, read as a nanosecond count, make the same trip from the other
// end, so every int64 value is in reach.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/property.h"
#include "lib/duration.h"

using emu::Duration;
using fuzzcheck::require;

namespace {

void requireTextFormReadsBack(Duration d) {
  require(emu::parseDuration(emu::formatDuration(d)) == d,
          "formatDuration's text parses back to the same value");
}

bool startsWithSign(std::string_view text) {
  return !text.empty() && (text[0] == '-' || text[0] == '+');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<Duration> parsed = emu::parseDuration(text)) {
    requireTextFormReadsBack(*parsed);
    if (!startsWithSign(text)) {
      require(emu::parseDuration("-" + std::string(text)) == 0 - *parsed,
              "a leading minus negates the value");
    }
  }

  if (size >= sizeof(Duration)) {
    Duration raw;
    std::memcpy(&raw, data, sizeof raw);
    requireTextFormReadsBack(raw);
  }
  return 0;
}

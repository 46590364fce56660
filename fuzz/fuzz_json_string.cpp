// appendJSONString on arbitrary bytes: the output is always one well-formed
// JSON string, reads back as the input (with U+FFFD for bytes that are not
// UTF-8), and carries none of the characters it promises to escape for HTML
// and JavaScript.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/json_check.h"
#include "fuzz/property.h"
#include "lib/json.h"

using fuzzcheck::require;

namespace {

constexpr std::string_view kEarlierContent = "earlier,";

bool holdsRawHTMLOrLineSeparator(std::string_view s) {
  return s.find_first_of("<>&") != std::string_view::npos ||
         s.find("\u2028") != std::string_view::npos || s.find("\u2029") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out(kEarlierContent);
  emu::appendJSONString(out, input);
  require(out.starts_with(kEarlierContent), "appending keeps what the buffer held");

  std::string_view written = std::string_view(out).substr(kEarlierContent.size());
  require(!holdsRawHTMLOrLineSeparator(written), "<, >, &, U+2028 and U+2029 are escaped");
  std::optional<std::string> decoded = fuzzcheck::takeJSONString(written);
  require(decoded.has_value(), "the output is a well-formed JSON string");
  require(written.empty(), "nothing follows the closing quote");
  require(*decoded == fuzzcheck::withReplacementCharacters(input),
          "the string reads back as the input, U+FFFD standing for bytes that are not UTF-8");
  return 0;
}

#include "lib/quote.h"

#include <optional>

#include "lib/utf8.h"

namespace emu {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The Latin-1 supplement holds the C1 controls, the no-break space and the
// soft hyphen, which a terminal would show as nothing: they get \u00XX.
bool invisibleLatin1(std::string_view sequence) {
  if (sequence.size() != 2 || static_cast<unsigned char>(sequence[0]) != 0xc2) return false;
  unsigned char low = static_cast<unsigned char>(sequence[1]);
  return low <= 0xa0 || low == 0xad;
}

// `prefix` and the two hex digits of c: \xHH or \u00XX.
void appendHexEscape(std::string& out, std::string_view prefix, unsigned char c) {
  out += prefix;
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xf];
}

std::optional<std::string_view> controlEscape(unsigned char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return std::nullopt;
  }
}

}  // namespace

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (auto escape = controlEscape(c)) {
      out += *escape;
      ++i;
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t n = c >= 0x80 ? utf8SequenceLength(s.substr(i)) : 0) {
      std::string_view sequence = s.substr(i, n);
      if (invisibleLatin1(sequence)) {
        appendHexEscape(out, "\\u00", static_cast<unsigned char>(sequence[1]));
      } else {
        out.append(sequence);
      }
      i += n;
    } else {
      appendHexEscape(out, "\\x", c);
      ++i;
    }
  }
  out += '"';
  return out;
}

}  // namespace emu

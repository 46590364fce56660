/*
 * Takes JSON strings, numbers and literals off the front of a string_view, moving the caller's
 * view past what was read. takeJSONString goes one code point at a time: escapes are turned into
 * UTF-8 by takeEscape and its helpers, while raw text is checked by decodeUTF8 and copied as it
 * stands. No state is kept between calls. takeJSONNumber and takeLiteral leave the view untouched
 * on failure, but takeJSONString may already have consumed part of it.
 */
#include "fuzz/json_check.h"

namespace fuzzcheck {

namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// How a lead byte announces a multi-byte sequence: the bits that identify it,
// the sequence length, and the smallest code point that needs that length.
struct SequenceForm {
  // The bits outside the mask carry the code point: 0xe0 leaves 0x1f, five bits of a two-byte
  // lead.
  unsigned char mask;
  unsigned char lead;
  std::size_t length;
  char32_t smallest;
};
constexpr SequenceForm kSequenceForms[] = {
    {0xe0, 0xc0, 2, 0x80},
    {0xf0, 0xe0, 3, 0x800},
    {0xf8, 0xf0, 4, 0x10000},
};

// Decodes the UTF-8 sequence at the front of s (which is not empty) from its
// lead byte's length and the code point's range.
std::optional<CodePoint> decodeUTF8(std::string_view s) {
  unsigned char lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return CodePoint{lead, 1};
  const SequenceForm* form = nullptr;
  for (const SequenceForm& candidate : kSequenceForms) {
    // No break is needed, because a lead byte matches at most one form: each mask includes the
    // zero bit that ends the run of ones.
    if ((lead & candidate.mask) == candidate.lead) form = &candidate;
  }
  // Continuation bytes (0x80 to 0xbf) and bytes from 0xf8 up match no form.
  if (!form) return std::nullopt;
  std::size_t length = form->length;
  // For the bytes c3 a9, the lead gives 0x03, and the loop makes (0x03 << 6) | 0x29 = 0xe9.
  char32_t value = lead & static_cast<unsigned char>(~form->mask);
  if (s.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (c & 0x3f);
  }
  bool surrogate = value >= 0xd800 && value <= 0xdfff;
  // The smallest value catches overlong forms: c0 80 decodes to 0, which is below 0x80.
  if (value < form->smallest || value > 0x10ffff || surrogate) return std::nullopt;
  return CodePoint{value, length};
}

// Expects a code point up to 0x10ffff and does not check it. U+FFFD takes the three-byte branch
// and becomes ef bf bd.
void appendUTF8(std::string& out, char32_t cp) {
  auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xc0 | (cp >> 6));
    put(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    put(0xe0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3f));
    put(0x80 | (cp & 0x3f));
  } else {
    put(0xf0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3f));
    put(0x80 | ((cp >> 6) & 0x3f));
    put(0x80 | (cp & 0x3f));
  }
}

// Accepts both letter cases, and moves the view only once all four digits have passed.
std::optional<char32_t> takeHex4(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  char32_t value = 0;
  for (char c : in.substr(0, 4)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<char32_t>(digit);
  }
  in.remove_prefix(4);
  return value;
}

// \uXXXX, or a surrogate pair \uD8XX\uDCXX, already past the "\u".
std::optional<char32_t> takeUnicodeEscape(std::string_view& in) {
  std::optional<char32_t> unit = takeHex4(in);
  // A low surrogate cannot come first; a unit outside both surrogate ranges is a whole code point.
  if (!unit || (*unit >= 0xdc00 && *unit <= 0xdfff)) return std::nullopt;
  if (*unit < 0xd800 || *unit > 0xdbff) return unit;
  if (!takeLiteral(in, "\\u")) return std::nullopt;
  std::optional<char32_t> low = takeHex4(in);
  if (!low || *low < 0xdc00 || *low > 0xdfff) return std::nullopt;
  return 0x10000 + ((*unit - 0xd800) << 10) + (*low - 0xdc00);
}

// One escape, `in` starting at its backslash.
bool takeEscape(std::string_view& in, std::string& text) {
  if (in.size() < 2) return false;
  char kind = in[1];
  in.remove_prefix(2);
  switch (kind) {
    case '"': text += '"'; return true;
    case '\\': text += '\\'; return true;
    case '/': text += '/'; return true;
    case 'b': text += '\b'; return true;
    case 'f': text += '\f'; return true;
    case 'n': text += '\n'; return true;
    case 'r': text += '\r'; return true;
    case 't': text += '\t'; return true;
    case 'u':
      if (std::optional<char32_t> cp = takeUnicodeEscape(in)) {
        appendUTF8(text, *cp);
        return true;
      }
      return false;
    default: return false;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string withReplacementCharacters(std::string_view s) {
  std::string text;
  while (!s.empty()) {
    std::optional<CodePoint> cp = decodeUTF8(s);
    // An invalid sequence gives up only its first byte, so the truncated e2 82 yields two
    // replacement characters.
    std::size_t length = cp ? cp->length : 1;
    if (cp) {
      text.append(s.substr(0, length));
    } else {
      appendUTF8(text, 0xfffd);
    }
    s.remove_prefix(length);
  }
  return text;
}

std::optional<std::string> takeJSONString(std::string_view& in) {
  if (!takeLiteral(in, "\"")) return std::nullopt;
  std::string text;
  while (!in.empty()) {
    unsigned char c = static_cast<unsigned char>(in[0]);
    // An escaped quote is consumed by takeEscape, so a quote seen here closes the string.
    if (c == '"') {
      in.remove_prefix(1);
      return text;
    }
    if (c < 0x20) return std::nullopt;
    if (c == '\\') {
      if (!takeEscape(in, text)) return std::nullopt;
      continue;
    }
    std::optional<CodePoint> cp = decodeUTF8(in);
    if (!cp) return std::nullopt;
    text.append(in.substr(0, cp->length));
    in.remove_prefix(cp->length);
  }
  return std::nullopt;
}

std::optional<std::string_view> takeJSONNumber(std::string_view& in) {
  std::size_t i = 0;
  auto skipDigits = [&] {
    std::size_t from = i;
    while (i < in.size() && isDigit(in[i])) ++i;
    return i > from;
  };
  auto at = [&](char c) { return i < in.size() && in[i] == c; };

  if (at('-')) ++i;
  // Nothing more is taken after a leading zero: "01" returns "0" and leaves "1" to the caller.
  if (at('0')) {
    ++i;
  } else if (!skipDigits()) {
    return std::nullopt;
  }
  if (at('.')) {
    ++i;
    // A point without digits fails the whole number: "1." is not read as "1".
    if (!skipDigits()) return std::nullopt;
  }
  if (at('e') || at('E')) {
    ++i;
    if (at('+') || at('-')) ++i;
    if (!skipDigits()) return std::nullopt;
  }
  // The result is a view into the caller's text and lives no longer than that text.
  std::string_view number = in.substr(0, i);
  in.remove_prefix(i);
  return number;
}

bool takeLiteral(std::string_view& in, std::string_view literal) {
  if (!in.starts_with(literal)) return false;
  in.remove_prefix(literal.size());
  return true;
}

}  // namespace fuzzcheck

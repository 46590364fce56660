#include "lib/utf8.h"

#include <locale.h>

#include <cwchar>

namespace emu {

std::size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xc0) == 0x80; };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xc2 && b0 <= 0xdf) return continuation(1) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (b0 == 0xe0 && byte(1) < 0xa0) return 0;   // overlong
    if (b0 == 0xed && byte(1) >= 0xa0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (b0 == 0xf0 && byte(1) < 0x90) return 0;   // overlong
    if (b0 == 0xf4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

char32_t codePointOf(std::string_view s, std::size_t n) {
  auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  if (n <= 1) return byte(0);
  static constexpr char32_t kLeadMask[] = {0, 0, 0x1f, 0x0f, 0x07};
  char32_t c = byte(0) & kLeadMask[n];
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (byte(i) & 0x3f);
  return c;
}

std::size_t codePointWidth(char32_t c) {
  // Control characters, NUL included, count as one column here without reaching wcwidth.
  if (c < 0x7f) return 1;
  // Built once; the process's own locale is left alone, so that nothing
  // else it formats changes.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return 1;
  // Switches the calling thread alone, and must be undone before returning.
  locale_t before = uselocale(utf8);
  int w = ::wcwidth(static_cast<wchar_t>(c));
  uselocale(before);
  return w < 0 ? 1 : static_cast<std::size_t>(w);
}

std::size_t displayWidth(std::string_view s) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = utf8SequenceLength(s.substr(i));
    // Stepping a single byte lets a valid sequence right after a stray one still be recognised: ff
    // 61 62 measures 3.
    if (n == 0) {
      ++width;
      ++i;
      continue;
    }
    width += codePointWidth(codePointOf(s.substr(i), n));
    i += n;
  }
  return width;
}

}  // namespace emu

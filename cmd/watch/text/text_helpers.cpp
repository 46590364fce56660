/*
 * Turns names, ready-made texts and wall-clock instants into strings for display. printableName
 * chooses between the bare and the quoted form of a name by comparing byte lengths, and whichever
 * it picks has been through withControlsEscaped.
 */
#include "cmd/watch/text/text_helpers.h"

#include <cstdio>
#include <ctime>

#include "lib/quote.h"
#include "lib/utf8.h"

namespace emu {

namespace {

bool invisibleControl(char32_t c) {
  return c == 0x061c || c == 0x180e || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb);
}

}  // namespace

std::string withControlsEscaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8SequenceLength(text.substr(i));
    // A length of 0 counts as one byte, copied as it stands, so the loop always moves on.
    if (n == 0) n = 1;
    char32_t c = codePointOf(text.substr(i), n);
    if (n > 1 && invisibleControl(c)) {
      out += "\\u";
      // Four digits suffice, as every listed control is below U+10000: 0x202e gives 2, 0, 2, e.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xf];
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string printableName(std::string_view name) {
  std::string quoted = quoteText(name);
  bool plain = quoted.size() == name.size() + 2 && name.find(' ') == std::string_view::npos &&
               !name.empty();
  if (!plain) return withControlsEscaped(quoted);
  std::string shown = withControlsEscaped(name);
  // An escape takes six bytes in place of two or three, so equal sizes mean nothing was replaced.
  return shown.size() == name.size() ? shown : withControlsEscaped(quoted);
}

std::string utcTimeText(Duration wall) {
  std::time_t seconds = static_cast<std::time_t>(wall / kSecond);
  long millis = static_cast<long>((wall % kSecond) / kMillisecond);
  // Division truncates toward zero: -1 ms gives 0 s and -1 ms, which becomes -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

}  // namespace emu

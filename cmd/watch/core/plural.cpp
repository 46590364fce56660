#include "cmd/watch/core/plural.h"

namespace emu {

std::string_view pluralForm(std::int64_t n, const PluralForms& forms) {
  // The last two digits decide; the sign does not.
  std::int64_t lastTwo = n % 100;
  if (lastTwo < 0) lastTwo = -lastTwo;
  std::int64_t last = lastTwo % 10;
  if (lastTwo >= 11 && lastTwo <= 14) return forms.many;
  if (last == 1) return forms.one;
  if (last >= 2 && last <= 4) return forms.few;
  return forms.many;
}

std::string countOf(std::int64_t n, const PluralForms& forms) {
  return std::to_string(n) + " " + std::string(pluralForm(n, forms));
}

}  // namespace emu

/*
 * Ends the process on a broken property, and cuts text into views at a separator.
 */
#include "fuzz/property.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    // This test must precede end + 1, which would wrap to 0 for npos.
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

}  // namespace fuzzcheck

#include "lib/natssubject.h"

namespace emu {

namespace {

// The next token of `rest`, taken off its front with its dot.
std::string_view takeToken(std::string_view& rest) {
  std::size_t dot = rest.find('.');
  std::string_view token = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  return token;
}

}  // namespace

bool subjectCovers(std::string_view filter, std::string_view subject) {
  if (filter.empty() || subject.empty()) return false;
  for (;;) {
    bool filterEnds = filter.empty();
    bool subjectEnds = subject.empty();
    if (filterEnds || subjectEnds) return filterEnds && subjectEnds;
    std::string_view f = takeToken(filter);
    std::string_view s = takeToken(subject);
    if (f == ">") return true;
    if (s == ">") return false;  // more than one token, which only ">" takes
    if (f == "*") continue;
    if (s != f) return false;  // a "*" there is wider than one literal
  }
}

}  // namespace emu

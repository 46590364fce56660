// One reason why a window does not show the scenario -expect names, for
// people (its text) and for scripts (its parts).

#pragma once

#include <cstdint>
#include <string>

namespace emu {

struct Mismatch {
  // What kind of finding: "value", "extra-condition", "missing-condition",
  // "stranger", "unseen", "stale-extra", "stale-never", "stale-kept",
  // "stale-timing", "stale-too-short", "several-changed", "not-one-step",
  // "chaos-never", "chaos-too-short".
  std::string kind;
  std::string node;      // the node it is about, when one
  std::string member;    // the record's member or the condition, when one
  std::string seen;      // what the window showed, when it is a value
  std::string expected;  // what the scenario gives instead
  std::string text;      // for people; with the count when it was seen more than once
  std::int64_t count = 1;
};

}  // namespace emu

// What every fuzz target checks its properties with, and the split of an
// input into the parts a target feeds to the code under test.

#pragma once

#include <string_view>
#include <vector>

namespace fuzzcheck {

// Reports a broken property on stderr and aborts, which libFuzzer records
// as a crash together with the input that caused it.
void require(bool holds, const char* property);

// The parts of `text` between separators, empty ones included: one part for
// a text without separator, the empty text among them.
std::vector<std::string_view> splitAt(std::string_view text, char separator);

}  // namespace fuzzcheck

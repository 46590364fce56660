// A page as a person's browser has it: Debian's chromium, headless, loads
// it with a profile of its own, removed after, and gives the document it
// made of it.

#pragma once

#include <optional>
#include <string>

namespace emu::testing {

// The document chromium made of `url` once loaded, serialized as HTML;
// nothing when chromium did not end well within 30 s.
std::optional<std::string> browserDocument(const std::string& url);

}  // namespace emu::testing

// A small, strict reader of JSON text used by the fuzz targets to judge what
// the encoder writes. It is written apart from the encoder on purpose: it
// decodes code points arithmetically where the encoder matches byte ranges,
// so one does not share the other's mistakes.

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fuzzcheck {

// The text a JSON string of arbitrary bytes should read back as: each byte
// that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string withReplacementCharacters(std::string_view s);

// Reads one JSON string from the front of `in` and returns its decoded text
// (UTF-8), leaving `in` just past the closing quote. Returns nothing for any
// raw byte below 0x20, an escape JSON does not define, a lone surrogate
// escape, invalid UTF-8, or a missing quote.
std::optional<std::string> takeJSONString(std::string_view& in);

// Reads one JSON number (-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)
// from the front of `in` and returns its text; nothing when none is there.
std::optional<std::string_view> takeJSONNumber(std::string_view& in);

// Removes `literal` from the front of `in`; false when it is not there.
bool takeLiteral(std::string_view& in, std::string_view literal);

}  // namespace fuzzcheck

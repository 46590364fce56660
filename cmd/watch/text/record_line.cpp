#include "cmd/watch/text/record_line.h"

#include <algorithm>

#include "cmd/watch/text/text_helpers.h"
#include "lib/json.h"

namespace emu {

namespace {

// Valid JSON has no raw line break inside a string: each one is whitespace
// between tokens, and a blank in its place keeps the line one line. Most
// payloads have none and are used as they stand.
std::string_view onOneLine(std::string_view json, std::string& spare) {
  // Two searches for one character each, which the library does a word at
  // a time, rather than one search for either, which it does a byte at a time.
  if (json.find('\n') == std::string_view::npos && json.find('\r') == std::string_view::npos) {
    return json;
  }
  spare.assign(json);
  std::replace_if(
      spare.begin(), spare.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return spare;
}

}  // namespace

void appendRecordLine(std::string& out, std::string_view subject, std::string_view payload,
                      Duration wall, const RecordCheck& check) {
  JSONObject line(out);
  line.string("time", utcTimeText(wall));
  line.string("subject", subject);
  line.string("verdict", check.ok() ? "ok" : violationToken(check.violation));
  if (!check.ok()) line.string("text", check.reason);
  if (check.parsedObject) {
    std::string spare;
    line.raw("payload", onOneLine(payload, spare));
  } else {
    line.string("payload", payload);
  }
  line.close();
  out += '\n';
}

}  // namespace emu

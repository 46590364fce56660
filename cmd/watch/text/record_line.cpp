#include "cmd/watch/text/record_line.h"

#include "cmd/watch/text/text_helpers.h"
#include "lib/json.h"

namespace emu {

void appendRecordLine(std::string& out, std::string_view subject, std::string_view payload,
                      Duration wall, const RecordCheck& check) {
  out += "{\"time\":";
  appendJSONString(out, utcTimeText(wall));
  out += ",\"subject\":";
  appendJSONString(out, subject);
  out += ",\"verdict\":";
  appendJSONString(out, check.ok() ? "ok" : violationToken(check.violation));
  if (!check.ok()) {
    out += ",\"text\":";
    appendJSONString(out, check.reason);
  }
  out += ",\"payload\":";
  if (check.parsedObject) {
    // Valid JSON has no raw line break inside a string: each one is
    // whitespace between tokens, and the line must stay one line.
    for (char c : payload) out += c == '\n' || c == '\r' ? ' ' : c;
  } else {
    appendJSONString(out, payload);
  }
  out += "}\n";
}

}  // namespace emu

// The text of each event: the message of a line of the lines view (the
// view puts the local date and time before it, as the log does), and the
// JSON object of the json view, one a line, for jq.

#pragma once

#include <string>

#include "cmd/watch/core/event.h"

namespace emu {

// "OVERLOAD pbx-03 поднято: calls=250/250 idle=10% load=5.00 fail=0.4% status=ok",
// "STALE pbx-01 поднято: нет записей 3.2s, порог 3s", "OVERLOAD pbx-03 снято через 9s",
// "CONTRACT korvo.metrics.pbx-01 (json): не JSON: пусто; начало: \"\"".
std::string eventMessage(const Event& e);

// {"time":"2026-01-01T00:00:00.000Z","event":"raised","condition":"OVERLOAD",...}
std::string eventJSON(const Event& e);

// The values of a record as the emulator's log line shows them:
// "calls=57/250 idle=63% load=0.47 fail=1.2% status=ok".
std::string valuesText(const nodeMetric& m);

// A node id or subject as it stands when it is plain printable text without
// blanks, else quoted with its controls and stray bytes escaped, so nothing
// a producer names can play tricks on a terminal. The format and bidi
// controls (U+200B-U+200F, U+202A-U+202E, U+2066-U+2069, U+2028/U+2029 and
// their kin) are shown as \uXXXX, quoted: a right-to-left override would
// reverse the rest of the line, a zero-width space hide a difference.
std::string printableName(std::string_view name);

// `text` with those format and bidi controls shown as \uXXXX, all else as
// it stands: for texts already quoted, such as a violation's reason.
std::string withControlsEscaped(std::string_view text);

// A wall-clock instant as RFC 3339 in UTC with milliseconds.
std::string utcTimeText(Duration wall);

// A duration as a JSON number of seconds with millisecond precision ("3.2",
// "12"), for the `*_s` members scripts read; texts use formatBriefDuration.
void appendJSONSeconds(std::string& out, Duration d);

}  // namespace emu

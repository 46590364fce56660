// The line of -view records: one JSON object per message as it came, for
// jq, as a NATS subscriber's tool would print it, with the watcher's
// verdict on it:
//
//   {"time":"2026-01-01T00:00:00.250Z","subject":"korvo.metrics.pbx-01","verdict":"ok","payload":{...}}
//   {"time":"...","subject":"...","verdict":"range","text":"idle_cpu 150 вне
//   0–100","payload":{...}}
//   {"time":"...","subject":"...","verdict":"json","text":"не JSON: пусто","payload":""}
//
// The payload stands as the object it is when it parsed as one (its bytes
// as they came, but that a line break between its tokens becomes a blank),
// else as a JSON string of its bytes.

#pragma once

#include <string>
#include <string_view>

#include "cmd/watch/core/record.h"
#include "lib/duration.h"

namespace emu {

// Appends the line, with its newline, for a message that arrived at `wall`.
void appendRecordLine(std::string& out, std::string_view subject, std::string_view payload,
                      Duration wall, const RecordCheck& check);

}  // namespace emu

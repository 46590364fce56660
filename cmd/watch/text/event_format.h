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

}  // namespace emu

// The emulator's usage text as the README documents it, written out once for
// the unit test of the option set and the test of the built program.

#pragma once

#include <string>

namespace emu::testing {

// The text for a program started as `program` (its argv[0]).
inline std::string documentedUsage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -interval duration\n"
         "    \tИнтервал отправки метрик (default 5s)\n"
         "  -nats string\n"
         "    \tNATS URL (default \"nats://127.0.0.1:4222\")\n"
         "  -scenario string\n"
         "    \tСценарий: normal | overload | cpu-low | fail-high | node-down | stale | chaos "
         "(default \"normal\")\n";
}

}  // namespace emu::testing

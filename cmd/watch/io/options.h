// The watcher's command line, read with the emulator's option parser: the
// same syntax, the same -nats list, the same error lines and exit statuses.

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/watch/core/condition.h"
#include "cmd/watch/core/tracker.h"
#include "cmd/watch/core/window_start.h"
#include "lib/duration.h"
#include "lib/exit_status.h"

namespace emu {

enum class View { kAuto, kTable, kLines, kJSON, kRecords };

// Which messages -view records writes.
enum class RecordsShown { kAll, kBroken };

struct WatchOptions {
  std::string natsURL = "nats://127.0.0.1:4222";
  std::string subject = "korvo.metrics.>";
  Duration stale = 0;   // 0: automatic
  Duration window = 0;  // -for; 0: until a stop signal
  Duration giveUp = 0;  // -give-up: no server for this long from the start ends the watch; 0: never
  std::string expect;   // a scenario name, or empty
  View view = View::kAuto;
  RecordsShown records = RecordsShown::kAll;
  Thresholds limits;
  std::vector<std::string> nodes;  // -nodes: the ids that must be seen
  ConditionSet failOn;             // -fail-on
  std::size_t maxNodes = kDefaultMaxNodes;
  std::string listen;     // -listen host:port, or empty: no /metrics
  std::size_t count = 0;  // -count: end after this many messages; 0: no limit
  Duration snapshot = 0;  // -snapshot: json view's snapshot period; 0: once only
  bool once = false;      // -once: one snapshot on standard output, then the end
  std::string stream;     // -stream: the JetStream stream that keeps the subject; empty: none
  Duration streamMaxAge = 24 * kHour;  // -stream-max-age, of a stream the watcher makes
  std::size_t streamMaxBytes = std::size_t{1} << 30;  // -stream-max-bytes, likewise
  std::size_t streamReplicas = 1;                     // -stream-replicas, likewise
  std::string durable;              // -durable: the consumer the watch resumes from; empty: none
  std::optional<WindowStart> from;  // -from: the window is the stream's, from then on
  std::string fromText;             // -from as given
  bool version = false;             // -version: print the version and end
};

// "emulator-watch 1.0.0": the version the package carries.
std::string versionText();

struct OptionsOutcome {
  std::optional<WatchOptions> options;  // set when the watch is to run
  std::string text;                     // usage and error line, for standard error
  int exitStatus = kExitSuccess;        // kExitSuccess for help, kExitUsage for a mistake
};

// Reads the arguments after the program's name; `program` names it in the
// usage text.
OptionsOutcome readWatchOptions(std::string_view program, std::span<const std::string_view> args);

}  // namespace emu

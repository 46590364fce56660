// emulator-watch: a reference consumer of the emulator's record stream. It
// subscribes to the records, checks every one against the wire contract,
// works out the conditions a monitor should raise per node, shows them
// live, and can judge a window of the stream against a scenario.

#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/watch/io/options.h"
#include "cmd/watch/io/run.h"
#include "lib/exit_status.h"
#include "lib/logger.h"
#include "lib/stdstreams.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a stream started closed would otherwise
  // be the next open's, and the watcher's output would go into it (the
  // server's socket among them). The character type is the user's, for the
  // table's UTF-8, and is set before any thread of the client starts, since
  // setlocale may not race with their calls.
  emu::openClosedStandardStreams();
  std::setlocale(LC_CTYPE, "");
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  emu::OptionsOutcome read = emu::readWatchOptions(argc > 0 ? argv[0] : "emulator-watch", args);
  if (!read.options) {
    emu::writeStderr(read.text);
    return read.exitStatus;
  }
  if (read.options->version) {
    std::string line = emu::versionText() + "\n";
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                   std::fflush(stdout) == 0
               ? emu::kExitSuccess
               : emu::kExitFailure;
  }
  return emu::runWatch(*read.options);
}

// emulator-watch: a reference consumer of the emulator's record stream. It
// subscribes to the records, checks every one against the wire contract,
// works out the conditions a monitor should raise per node, shows them
// live, and can judge a window of the stream against a scenario.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/watch/options.h"
#include "cmd/watch/run.h"
#include "lib/exit_status.h"
#include "lib/logger.h"

int main(int argc, char** argv) {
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

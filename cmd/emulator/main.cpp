// emulator: pretends to be a fleet of telephony switching nodes and publishes
// one JSON health record per node to NATS every period, under a named
// scenario of ordinary traffic or faults.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/emulator/natsconn.h"
#include "cmd/emulator/options.h"
#include "cmd/emulator/publish.h"
#include "cmd/emulator/run.h"
#include "lib/duration.h"
#include "lib/exit_status.h"
#include "lib/flags.h"
#include "lib/logger.h"
#include "lib/natsurl.h"
#include "lib/scenario.h"
#include "lib/stdstreams.h"

namespace {

// Reads the options; a help request or a mistake ends the process here,
// before any connection is made.
emu::Options readOptions(int argc, char** argv) {
  emu::Options options;
  emu::FlagSet flags(argc > 0 ? argv[0] : "emulator");
  emu::defineOptions(flags, options);

  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  emu::FlagSet::Result result = flags.parse(args);
  if (result.outcome != emu::FlagSet::Outcome::kParsed) {
    emu::writeStderr(result.text);
    std::exit(result.exitStatus);
  }
  return options;
}

std::string banner(const emu::Options& options, std::size_t nodes) {
  // The -nats text may carry a password or token; the log shows neither.
  return "[emulator] сценарий=" + options.scenario + ", нод=" + std::to_string(nodes) +
         ", NATS=" + emu::maskCredentials(options.natsURL) +
         ", интервал=" + emu::formatDuration(options.interval);
}

}  // namespace

int main(int argc, char** argv) {
  emu::openClosedStandardStreams();
  emu::Options options = readOptions(argc, argv);

  std::string error;
  std::unique_ptr<emu::NatsConnection> nc =
      emu::NatsConnection::connect(options.natsURL, emu::logLateRefusal, error);
  if (!nc) emu::logFatal("ошибка NATS: " + error);

  const emu::scenarioEntry* entry = emu::lookupScenario(options.scenario);
  if (!entry) emu::logFatal("неизвестный сценарий: " + options.scenario);

  emu::Fleet specs = entry->build();
  emu::logLine(banner(options, specs.size()));
  emu::runScenario(entry->run, *nc, std::move(specs), options.interval);
  bool closed = nc->close();
  if (nc->unsentAtClose() > 0) emu::logLine(emu::unsentAtCloseLine(nc->unsentAtClose()));
  // A client stuck in a handshake or a write keeps its threads; ending the
  // process at once is the only way not to wait for it.
  if (!closed) std::_Exit(emu::kExitSuccess);
  return emu::kExitSuccess;
}

/*
 * Ties each command-line flag to the Options member it fills, taking the scenario names from the
 * scenario table.
 */
#include "cmd/emulator/options.h"

#include "lib/scenario.h"

namespace emu {

void defineOptions(FlagSet& flags, Options& options) {
  flags.addString("scenario", &options.scenario, "Сценарий: " + scenarioNames());
  flags.addString("nats", &options.natsURL, "NATS URL");
  flags.addPositiveDuration("interval", &options.interval, "Интервал отправки метрик");
}

}  // namespace emu

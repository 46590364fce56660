#include "cmd/emulator/options.h"

#include "lib/scenario.h"

namespace emu {

namespace {

// "Сценарий: normal | overload | ..." in table order.
std::string scenarioUsage() {
  std::string text = "Сценарий:";
  std::string_view separator = " ";
  for (const scenarioRow& scenario : kScenarios) {
    text.append(separator).append(scenario.name);
    separator = " | ";
  }
  return text;
}

}  // namespace

void defineOptions(FlagSet& flags, Options& options) {
  flags.addString("scenario", &options.scenario, scenarioUsage());
  flags.addString("nats", &options.natsURL, "NATS URL");
  flags.addPositiveDuration("interval", &options.interval, "Интервал отправки метрик");
}

}  // namespace emu

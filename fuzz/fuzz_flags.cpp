// The option parser on an arbitrary argv (the input split at NUL bytes),
// with the program's own three options. Whatever the arguments, the outcome
// and the exit status agree, help is the usage alone, a mistake is one
// complaint followed by the usage, the interval stays above zero, and every
// accepted set of values can be given back in "-name=value" form.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/property.h"
#include "lib/flags.h"

using emu::FlagSet;
using fuzzcheck::require;

namespace {

struct ProgramOptions {
  std::string scenario = "normal";
  std::string nats = "nats://127.0.0.1:4222";
  emu::Duration interval = 5 * emu::kSecond;
  FlagSet flags{"emulator"};

  ProgramOptions() {
    flags.addString("scenario", &scenario,
                    "Сценарий: normal | overload | cpu-low | fail-high | node-down | stale | chaos");
    flags.addString("nats", &nats, "NATS URL");
    flags.addPositiveDuration("interval", &interval, "Интервал отправки метрик");
  }
  ProgramOptions(const ProgramOptions&) = delete;
  ProgramOptions& operator=(const ProgramOptions&) = delete;
};

// The empty input is no argument at all; any other is split at NUL bytes.
std::vector<std::string_view> argumentsOf(std::string_view input) {
  if (input.empty()) return {};
  return fuzzcheck::splitAt(input, '\0');
}

bool startsWithKnownComplaint(std::string_view text) {
  constexpr std::string_view kComplaints[] = {
      "bad flag syntax: ",
      "flag provided but not defined: -",
      "flag needs an argument: -",
      "invalid value ",
  };
  for (std::string_view complaint : kComplaints) {
    if (text.starts_with(complaint)) return true;
  }
  return false;
}

void checkMistake(const FlagSet::Result& result, const std::string& usage) {
  require(result.exitStatus == 2, "a mistake ends with status 2");
  std::string_view text = result.text;
  require(text.size() > usage.size() + 1 && text.ends_with(usage) &&
              text[text.size() - usage.size() - 1] == '\n',
          "a mistake is a complaint line followed by the usage");
  std::string_view complaint = text.substr(0, text.size() - usage.size() - 1);
  require(startsWithKnownComplaint(complaint), "the complaint is one the parser defines");
  if (complaint.starts_with("invalid value ")) {
    require(complaint.ends_with(" for flag -interval: parse error") ||
                complaint.ends_with(" for flag -interval: must be greater than zero"),
            "only the interval refuses values, and says why");
  }
}

// Parses the values back in "-name=value" form into a fresh parser.
void checkValuesGiveBack(const ProgramOptions& parsed) {
  std::string arguments[] = {
      "-scenario=" + parsed.scenario,
      "-nats=" + parsed.nats,
      "-interval=" + emu::formatDuration(parsed.interval),
  };
  std::vector<std::string_view> args(std::begin(arguments), std::end(arguments));
  ProgramOptions again;
  FlagSet::Result result = again.flags.parse(args);
  require(result.outcome == FlagSet::Outcome::kParsed, "accepted values are accepted again");
  require(again.scenario == parsed.scenario && again.nats == parsed.nats &&
              again.interval == parsed.interval,
          "accepted values read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> args =
      argumentsOf(std::string_view(reinterpret_cast<const char*>(data), size));
  ProgramOptions options;
  const std::string usage = options.flags.usage();
  FlagSet::Result result = options.flags.parse(args);

  require(options.interval > 0, "the interval stays above zero");
  require(options.flags.usage() == usage, "the usage shows the defaults, not parsed values");
  switch (result.outcome) {
    case FlagSet::Outcome::kParsed:
      require(result.exitStatus == 0 && result.text.empty(), "a parse has status 0 and no text");
      checkValuesGiveBack(options);
      break;
    case FlagSet::Outcome::kHelp:
      require(result.exitStatus == 0 && result.text == usage, "help is the usage, status 0");
      break;
    case FlagSet::Outcome::kError:
      checkMistake(result, usage);
      break;
  }
  return 0;
}

// The option parser on an arbitrary argv (the input split at NUL bytes),
// with the emulator's own options. Whatever the arguments, the outcome
// and the exit status agree, help is the usage alone, a mistake is one
// complaint followed by the usage, the interval stays above zero, and every
// accepted set of values can be given back in "-name=value" form.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/emulator/options.h"
#include "fuzz/property.h"
#include "lib/flags.h"

using emu::FlagSet;
using fuzzcheck::require;

namespace {

struct ProgramOptions {
  emu::Options values;
  FlagSet flags{"emulator"};

  ProgramOptions() { emu::defineOptions(flags, values); }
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
void checkValuesGiveBack(const emu::Options& parsed) {
  std::string arguments[] = {
      "-scenario=" + parsed.scenario,
      "-nats=" + parsed.natsURL,
      "-interval=" + emu::formatDuration(parsed.interval),
  };
  std::vector<std::string_view> args(std::begin(arguments), std::end(arguments));
  ProgramOptions again;
  FlagSet::Result result = again.flags.parse(args);
  require(result.outcome == FlagSet::Outcome::kParsed, "accepted values are accepted again");
  require(again.values.scenario == parsed.scenario && again.values.natsURL == parsed.natsURL &&
              again.values.interval == parsed.interval,
          "accepted values read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> args =
      argumentsOf(std::string_view(reinterpret_cast<const char*>(data), size));
  ProgramOptions options;
  const std::string usage = options.flags.usage();
  FlagSet::Result result = options.flags.parse(args);

  require(options.values.interval > 0, "the interval stays above zero");
  require(options.flags.usage() == usage, "the usage shows the defaults, not parsed values");
  switch (result.outcome) {
    case FlagSet::Outcome::kParsed:
      require(result.exitStatus == 0 && result.text.empty(), "a parse has status 0 and no text");
      checkValuesGiveBack(options.values);
      break;
    case FlagSet::Outcome::kHelp:
      require(result.exitStatus == 0 && result.text == usage, "help is the usage, status 0");
      break;
    case FlagSet::Outcome::kError: checkMistake(result, usage); break;
  }
  return 0;
}

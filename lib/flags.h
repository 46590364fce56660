// Command-line options in the familiar single-dash style: "-name value",
// "-name=value" or the same with two dashes; reading stops at the first
// argument that is not an option, at a lone "-", and after "--". A help
// request or a mistake yields the text to show on standard error and the
// exit status to end with.

#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/duration.h"

namespace emu {

class FlagSet {
 public:
  explicit FlagSet(std::string programName);

  // The target's value on entry is the option's default.
  void addString(std::string name, std::string* target, std::string usage);
  // A duration option that refuses zero and negative values.
  void addPositiveDuration(std::string name, Duration* target, std::string usage);
  // A duration option where zero is allowed (it usually means "none" or
  // "automatic") and negative values are refused.
  void addDuration(std::string name, Duration* target, std::string usage);
  // A decimal number from 0 to 100.
  void addPercent(std::string name, double* target, std::string usage);

  enum class Outcome { kParsed, kHelp, kError };
  struct Result {
    Outcome outcome;
    std::string text;  // usage (and the error line before it) to write out
    int exitStatus;    // kExitSuccess, or kExitUsage for an error (lib/exit_status.h)
  };
  // Reads the arguments that follow the program's name.
  Result parse(std::span<const std::string_view> args);

  // "Usage of <program>:" and two lines per option, in name order; the
  // default is left out when it is the zero value ("", 0s, 0), as Go's
  // flag package does.
  std::string usage() const;

 private:
  // Where a parsed value goes; the kind of target decides how the value is
  // read and what the usage calls it.
  struct StringTarget {
    std::string* value;
  };
  struct PositiveDurationTarget {
    Duration* value;
  };
  struct DurationTarget {
    Duration* value;
  };
  struct PercentTarget {
    double* value;
  };
  using Target = std::variant<StringTarget, PositiveDurationTarget, DurationTarget, PercentTarget>;

  struct Flag {
    std::string name;
    Target target;
    std::string usage;
    std::string defaultText;  // empty for a zero default
  };

  // Stores the value; false with the reason when the target refuses it.
  static bool store(StringTarget target, std::string_view value, std::string& reason);
  static bool store(PositiveDurationTarget target, std::string_view value, std::string& reason);
  static bool store(DurationTarget target, std::string_view value, std::string& reason);
  static bool store(PercentTarget target, std::string_view value, std::string& reason);
  // What the usage calls the option's value.
  static std::string_view typeName(StringTarget) { return "string"; }
  static std::string_view typeName(PositiveDurationTarget) { return "duration"; }
  static std::string_view typeName(DurationTarget) { return "duration"; }
  static std::string_view typeName(PercentTarget) { return "float"; }

  const Flag* find(std::string_view name) const;
  Result failure(std::string line) const;

  std::string program_;
  std::vector<Flag> flags_;
};

// Go-style %q: double quotes around the text, a backslash before " and \,
// \a \b \f \n \r \t \v for those controls, \xHH for other control bytes and
// for bytes outside valid UTF-8, \u00XX for the invisible Latin-1 characters.
std::string quoteText(std::string_view s);

}  // namespace emu

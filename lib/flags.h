// Command-line options in the familiar single-dash style: "-name value",
// "-name=value" or the same with two dashes; reading stops at the first
// argument that is not an option, at a lone "-", and after "--". A help
// request or a mistake yields the text to show on standard error and the
// exit status to end with.
//
// A program that takes no words of its own can refuse them instead
// (refuseStrayWords): a word where an option should be is then a mistake,
// so that a slip such as a blank inside a list does not silently drop every
// option after it.

#pragma once

#include <cstddef>
#include <functional>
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

  // A word that is neither an option nor an option's value (a lone "-" and
  // whatever follows "--" included) becomes the mistake "лишнее слово
  // <word>: не опция и не значение опции", instead of where reading stops.
  void refuseStrayWords() { refuseStrayWords_ = true; }
  // A duration given as a bare number ("5") is refused with a hint that a
  // unit is needed ("parse error: нужна единица, например 5s или 500ms")
  // instead of the bare "parse error".
  void explainDurationUnits() { explainDurationUnits_ = true; }

  // The target's value on entry is the option's default.
  void addString(std::string name, std::string* target, std::string usage);
  // A duration option that refuses zero and negative values.
  void addPositiveDuration(std::string name, Duration* target, std::string usage);
  // A duration option where zero is allowed (it usually means "none" or
  // "automatic") and negative values are refused.
  void addDuration(std::string name, Duration* target, std::string usage);
  // A decimal number from 0 to 100.
  void addPercent(std::string name, double* target, std::string usage);
  // A whole number above zero, such as a count or a limit.
  void addPositiveInt(std::string name, std::size_t* target, std::string usage);
  // A comma-separated list, empty items left out; `take` checks each item
  // as it is read and keeps it, or refuses it with the reason, which then
  // stands for the whole value. Given more than once, the lists add up. The
  // usage shows it as a list, with no default.
  using ListItemTaker = std::function<bool(std::string_view item, std::string& reason)>;
  void addList(std::string name, ListItemTaker take, std::string usage);
  // A switch: "-name" alone sets it, "-name=false" clears it; as in Go, it
  // takes no separate value and its usage shows no type.
  void addBool(std::string name, bool* target, std::string usage);
  // One of a fixed list of names, each standing for a value of T; any other
  // value is refused with `refusal` as the reason. The usage shows it as a
  // string, with the name of the target's value as the default.
  template <typename T>
  struct Choice {
    std::string_view name;
    T value;
  };
  template <typename T>
  void addChoice(std::string name, T* target, std::span<const Choice<T>> choices, std::string usage,
                 std::string refusal) {
    std::vector<std::string> names;
    std::vector<T> values;
    std::string defaultName;
    for (const Choice<T>& choice : choices) {
      names.emplace_back(choice.name);
      values.push_back(choice.value);
      if (choice.value == *target) defaultName = choice.name;
    }
    auto choose = [target, values](std::size_t index) { *target = values[index]; };
    addChoiceTarget(std::move(name), std::move(names), choose, std::move(usage), std::move(refusal),
                    defaultName);
  }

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
  struct BoolTarget {
    bool* value;
  };
  struct PositiveIntTarget {
    std::size_t* value;
  };
  struct ListTarget {
    ListItemTaker take;
  };
  struct ChoiceTarget {
    std::vector<std::string> names;
    std::function<void(std::size_t)> choose;  // stores the value of names[i]
    std::string refusal;
  };
  using Target = std::variant<StringTarget, PositiveDurationTarget, DurationTarget, PercentTarget,
                              BoolTarget, PositiveIntTarget, ListTarget, ChoiceTarget>;

  struct Flag {
    std::string name;
    Target target;
    std::string usage;
    std::string defaultText;  // empty for a zero default
  };

  void addChoiceTarget(std::string name, std::vector<std::string> names,
                       std::function<void(std::size_t)> choose, std::string usage,
                       std::string refusal, std::string_view defaultName);

  // Stores the value; false with the reason when the target refuses it.
  static bool store(StringTarget target, std::string_view value, std::string& reason);
  static bool store(PositiveDurationTarget target, std::string_view value, std::string& reason);
  static bool store(DurationTarget target, std::string_view value, std::string& reason);
  static bool store(PercentTarget target, std::string_view value, std::string& reason);
  static bool store(BoolTarget target, std::string_view value, std::string& reason);
  static bool store(PositiveIntTarget target, std::string_view value, std::string& reason);
  static bool store(const ListTarget& target, std::string_view value, std::string& reason);
  static bool store(const ChoiceTarget& target, std::string_view value, std::string& reason);
  // What the usage calls the option's value.
  static std::string_view typeName(StringTarget) { return "string"; }
  static std::string_view typeName(PositiveDurationTarget) { return "duration"; }
  static std::string_view typeName(DurationTarget) { return "duration"; }
  static std::string_view typeName(PercentTarget) { return "float"; }
  static std::string_view typeName(BoolTarget) { return ""; }
  static std::string_view typeName(PositiveIntTarget) { return "int"; }
  static std::string_view typeName(const ListTarget&) { return "list"; }
  static std::string_view typeName(const ChoiceTarget&) { return "string"; }

  const Flag* find(std::string_view name) const;
  Result failure(std::string line) const;

  std::string program_;
  std::vector<Flag> flags_;
  bool refuseStrayWords_ = false;
  bool explainDurationUnits_ = false;
};

}  // namespace emu

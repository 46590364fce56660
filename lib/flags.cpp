/*
 * Reads command-line options into variables owned by the caller and writes the usage and error
 * texts. Registering an option stores its name, its target and its default as text; the default is
 * taken from the target at that moment, so variables must be set beforehand and stay alive until
 * parsing is over. The parser walks the arguments once, finds the option by name and lets the kind
 * of target choose the overload that checks and stores the value. The first mistake ends the walk,
 * and values stored before it stay stored.
 */
#include "lib/flags.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "lib/exit_status.h"
#include "lib/json.h"
#include "lib/quote.h"

namespace emu {

FlagSet::FlagSet(std::string programName) : program_(std::move(programName)) {}

namespace {

// An empty text tells usage() to leave the default out; 90 seconds would give "1m30s".
std::string durationDefault(Duration d) { return d == 0 ? std::string() : formatDuration(d); }

// The shortest text of the number, as Go's %v writes a float ("5", "12.5").
std::string percentDefault(double v) {
  std::string text;
  if (v != 0) appendJSONFloat(text, v);
  return text;
}

std::optional<double> parsePercent(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so one plus is dropped first.
  if (text.starts_with('+')) text.remove_prefix(1);
  double v = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number has to use up the whole text: "5%" stops at the percent sign and is refused. The
  // range is left to store(), so "nan" gets through here.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

// Digits with at most one point and a sign: a number that lacks its unit.
bool bareNumber(std::string_view value) {
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) value.remove_prefix(1);
  if (value.empty() || value.find_first_not_of("0123456789.") != std::string_view::npos)
    return false;
  // Without a point both searches return npos, and with one point both find the same place.
  // "1.2.3" gives 1 and 3 and is no bare number.
  return value.find('.') == value.rfind('.') && value != ".";
}

// The duration in `value`, or false with the reason.
bool readDuration(std::string_view value, Duration& d, std::string& reason) {
  std::optional<Duration> parsed = parseDuration(value);
  if (!parsed) {
    reason = "parse error";
    return false;
  }
  // Written only on success, so after a failure the caller's variable is still unset and must not
  // be read.
  d = *parsed;
  return true;
}

}  // namespace

void FlagSet::addString(std::string name, std::string* target, std::string usage) {
  std::string defaultText = target->empty() ? std::string() : quoteText(*target);
  flags_.push_back({std::move(name), StringTarget{target}, std::move(usage), defaultText});
}

void FlagSet::addPositiveDuration(std::string name, Duration* target, std::string usage) {
  flags_.push_back({std::move(name), PositiveDurationTarget{target}, std::move(usage),
                    durationDefault(*target)});
}

void FlagSet::addDuration(std::string name, Duration* target, std::string usage) {
  flags_.push_back(
      {std::move(name), DurationTarget{target}, std::move(usage), durationDefault(*target)});
}

void FlagSet::addPercent(std::string name, double* target, std::string usage) {
  flags_.push_back(
      {std::move(name), PercentTarget{target}, std::move(usage), percentDefault(*target)});
}

void FlagSet::addBool(std::string name, bool* target, std::string usage) {
  flags_.push_back({std::move(name), BoolTarget{target}, std::move(usage), *target ? "true" : ""});
}

void FlagSet::addPositiveInt(std::string name, std::size_t* target, std::string usage) {
  flags_.push_back({std::move(name), PositiveIntTarget{target}, std::move(usage),
                    *target == 0 ? std::string() : std::to_string(*target)});
}

// No default is kept, and the items go to the callback alone. Whatever it captures by reference
// must live until parsing ends.
void FlagSet::addList(std::string name, ListItemTaker take, std::string usage) {
  flags_.push_back({std::move(name), ListTarget{std::move(take)}, std::move(usage), {}});
}

// Receives names and an index in place of typed values, which keeps ChoiceTarget free of the
// template's T. The default name is empty when the target's value matches none of the choices, and
// the usage then shows no default.
void FlagSet::addChoiceTarget(std::string name, std::vector<std::string> names,
                              std::function<void(std::size_t)> choose, std::string usage,
                              std::string refusal, std::string_view defaultName) {
  std::string defaultText = defaultName.empty() ? std::string() : quoteText(defaultName);
  flags_.push_back({std::move(name),
                    ChoiceTarget{std::move(names), std::move(choose), std::move(refusal)},
                    std::move(usage), std::move(defaultText)});
}

// The match is exact in case, and the first option registered under a name wins. The pointer leads
// into flags_, so adding another option may invalidate it.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// Accepts even an empty text. The unused reason keeps the signature the same for the visitor in
// parse().
bool FlagSet::store(StringTarget target, std::string_view value, std::string&) {
  *target.value = std::string(value);
  return true;
}

bool FlagSet::store(PositiveDurationTarget target, std::string_view value, std::string& reason) {
  Duration d;
  if (!readDuration(value, d, reason)) return false;
  // The periodic timer needs a period above zero.
  if (d <= 0) {
    reason = "must be greater than zero";
    return false;
  }
  *target.value = d;
  return true;
}

bool FlagSet::store(DurationTarget target, std::string_view value, std::string& reason) {
  Duration d;
  if (!readDuration(value, d, reason)) return false;
  // Checked before the write, so a refused value leaves the target as it was.
  if (d < 0) {
    reason = "must not be negative";
    return false;
  }
  *target.value = d;
  return true;
}

bool FlagSet::store(PositiveIntTarget target, std::string_view value, std::string& reason) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // An unsigned from_chars accepts no sign, so "-3" is a parse error, and so is "1e4", which stops
  // at the "e".
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
    reason = ec == std::errc::result_out_of_range ? "value out of range" : "parse error";
    return false;
  }
  if (n == 0) {
    reason = "must be greater than zero";
    return false;
  }
  *target.value = n;
  return true;
}

bool FlagSet::store(const ListTarget& target, std::string_view value, std::string& reason) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    // Items are handed over as they are met: with "a,b2,c" and "b2" refused, "a" has already been
    // kept and "c" is not looked at.
    if (!item.empty() && !target.take(item, reason)) return false;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return true;
}

bool FlagSet::store(PercentTarget target, std::string_view value, std::string& reason) {
  std::optional<double> v = parsePercent(value);
  if (!v) {
    reason = "parse error";
    return false;
  }
  // Written as a negated range because nan fails both comparisons; testing for below 0 or above
  // 100 would let it through.
  if (!(*v >= 0 && *v <= 100)) {
    reason = "must be between 0 and 100";
    return false;
  }
  *target.value = *v;
  return true;
}

bool FlagSet::store(const ChoiceTarget& target, std::string_view value, std::string& reason) {
  for (std::size_t i = 0; i < target.names.size(); ++i) {
    if (target.names[i] == value) {
      // The index is the link to the typed value, so names and values must keep the same order.
      target.choose(i);
      return true;
    }
  }
  reason = target.refusal;
  return false;
}

bool FlagSet::store(BoolTarget target, std::string_view value, std::string& reason) {
  // Go's strconv.ParseBool.
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (value == yes) {
      *target.value = true;
      return true;
    }
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (value == no) {
      *target.value = false;
      return true;
    }
  }
  reason = "parse error";
  return false;
}

FlagSet::Result FlagSet::failure(std::string line) const {
  return {Outcome::kError, line + "\n" + usage(), kExitUsage};
}

FlagSet::Result FlagSet::parse(std::span<const std::string_view> args) {
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // The length test comes first, so an empty argument is not indexed here and arg[1] exists
    // below.
    bool stops = arg.size() < 2 || arg[0] != '-' || arg == "--";
    if (stops && refuseStrayWords_) {
      // A "--" is itself no stray word, only what follows it; as the last argument it ends the
      // reading without a mistake.
      std::size_t stray = arg == "--" ? i + 1 : i;
      if (stray == args.size()) break;
      return failure("лишнее слово " + quoteText(args[stray]) + ": не опция и не значение опции");
    }
    if (stops) break;
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + std::string(arg));
    }
    ++i;

    std::optional<std::string_view> value;
    // Splits at the first "=", so "scenario=a=b" stores "a=b".
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Looked up before the help words, so a program can define an option named "h" of its own.
    const Flag* flag = find(name);
    if (!flag) {
      if (name == "h" || name == "help") return {Outcome::kHelp, usage(), kExitSuccess};
      return failure("flag provided but not defined: -" + std::string(name));
    }
    bool isSwitch = std::holds_alternative<BoolTarget>(flag->target);
    // A switch gets its value here and so does not consume the next argument.
    if (!value && isSwitch) value = "true";
    if (!value) {
      if (i == args.size()) return failure("flag needs an argument: -" + std::string(name));
      // Takes the next argument whatever it looks like, even one with a dash, since a value such
      // as "-5s" must reach its check.
      value = args[i++];
    }
    std::string reason;
    // The alternative held picks the overload, so a new kind of target needs both a store() and a
    // typeName().
    bool stored =
        std::visit([&](const auto& target) { return store(target, *value, reason); }, flag->target);
    bool duration = std::holds_alternative<DurationTarget>(flag->target) ||
                    std::holds_alternative<PositiveDurationTarget>(flag->target);
    if (!stored && duration && explainDurationUnits_ && bareNumber(*value)) {
      reason += ": нужна единица, например 5s или 500ms";
    }
    if (!stored) {
      return failure(std::string(isSwitch ? "invalid boolean value " : "invalid value ") +
                     quoteText(*value) + " for " + (isSwitch ? "-" : "flag -") + std::string(name) +
                     ": " + reason);
    }
  }
  return {Outcome::kParsed, {}, kExitSuccess};
}

std::string FlagSet::usage() const {
  // Sorts pointers, which leaves the options themselves in the order they were added.
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string text = "Usage of " + program_ + ":\n";
  for (const Flag* flag : sorted) {
    text += "  -" + flag->name;
    std::string_view type =
        std::visit([](const auto& target) { return typeName(target); }, flag->target);
    if (!type.empty()) {
      text += ' ';
      text += type;
    }
    text += "\n    \t" + flag->usage;
    if (!flag->defaultText.empty()) text += " (default " + flag->defaultText + ")";
    text += "\n";
  }
  return text;
}

}  // namespace emu

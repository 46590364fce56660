#include "lib/flags.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "lib/exit_status.h"
#include "lib/json.h"
#include "lib/utf8.h"

namespace emu {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The Latin-1 supplement holds the C1 controls, the no-break space and the
// soft hyphen, which a terminal would show as nothing: they get \u00XX.
bool invisibleLatin1(std::string_view sequence) {
  if (sequence.size() != 2 || static_cast<unsigned char>(sequence[0]) != 0xc2) return false;
  unsigned char low = static_cast<unsigned char>(sequence[1]);
  return low <= 0xa0 || low == 0xad;
}

// `prefix` and the two hex digits of c: \xHH or \u00XX.
void appendHexEscape(std::string& out, std::string_view prefix, unsigned char c) {
  out += prefix;
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xf];
}

std::optional<std::string_view> controlEscape(unsigned char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return std::nullopt;
  }
}

}  // namespace

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (auto escape = controlEscape(c)) {
      out += *escape;
      ++i;
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t n = c >= 0x80 ? utf8SequenceLength(s.substr(i)) : 0) {
      std::string_view sequence = s.substr(i, n);
      if (invisibleLatin1(sequence)) {
        appendHexEscape(out, "\\u00", static_cast<unsigned char>(sequence[1]));
      } else {
        out.append(sequence);
      }
      i += n;
    } else {
      appendHexEscape(out, "\\x", c);
      ++i;
    }
  }
  out += '"';
  return out;
}

FlagSet::FlagSet(std::string programName) : program_(std::move(programName)) {}

namespace {

std::string durationDefault(Duration d) { return d == 0 ? std::string() : formatDuration(d); }

// The shortest text of the number, as Go's %v writes a float ("5", "12.5").
std::string percentDefault(double v) {
  std::string text;
  if (v != 0) appendJSONFloat(text, v);
  return text;
}

std::optional<double> parsePercent(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double v = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

// The duration in `value`, or false with the reason.
bool readDuration(std::string_view value, Duration& d, std::string& reason) {
  std::optional<Duration> parsed = parseDuration(value);
  if (!parsed) {
    reason = "parse error";
    return false;
  }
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

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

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
  if (d < 0) {
    reason = "must not be negative";
    return false;
  }
  *target.value = d;
  return true;
}

bool FlagSet::store(PercentTarget target, std::string_view value, std::string& reason) {
  std::optional<double> v = parsePercent(value);
  if (!v) {
    reason = "parse error";
    return false;
  }
  if (!(*v >= 0 && *v <= 100)) {
    reason = "must be between 0 and 100";
    return false;
  }
  *target.value = *v;
  return true;
}

FlagSet::Result FlagSet::failure(std::string line) const {
  return {Outcome::kError, line + "\n" + usage(), kExitUsage};
}

FlagSet::Result FlagSet::parse(std::span<const std::string_view> args) {
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") break;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + std::string(arg));
    }
    ++i;

    std::optional<std::string_view> value;
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = find(name);
    if (!flag) {
      if (name == "h" || name == "help") return {Outcome::kHelp, usage(), kExitSuccess};
      return failure("flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      if (i == args.size()) return failure("flag needs an argument: -" + std::string(name));
      value = args[i++];
    }
    std::string reason;
    bool stored = std::visit([&](auto target) { return store(target, *value, reason); },
                             flag->target);
    if (!stored) {
      return failure("invalid value " + quoteText(*value) + " for flag -" + std::string(name) +
                     ": " + reason);
    }
  }
  return {Outcome::kParsed, {}, kExitSuccess};
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string text = "Usage of " + program_ + ":\n";
  for (const Flag* flag : sorted) {
    text += "  -" + flag->name + " ";
    text += std::visit([](auto target) { return typeName(target); }, flag->target);
    text += "\n    \t" + flag->usage;
    if (!flag->defaultText.empty()) text += " (default " + flag->defaultText + ")";
    text += "\n";
  }
  return text;
}

}  // namespace emu

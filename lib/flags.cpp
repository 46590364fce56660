#include "lib/flags.h"

#include <algorithm>
#include <optional>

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

void FlagSet::addString(std::string name, std::string* target, std::string usage) {
  flags_.push_back({std::move(name), Kind::kString, target, std::move(usage), quoteText(*target)});
}

void FlagSet::addPositiveDuration(std::string name, Duration* target, std::string usage) {
  flags_.push_back({std::move(name), Kind::kPositiveDuration, target, std::move(usage),
                    formatDuration(*target)});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

std::string FlagSet::set(const Flag& flag, std::string_view value) const {
  if (flag.kind == Kind::kString) {
    *static_cast<std::string*>(flag.target) = std::string(value);
    return {};
  }
  std::optional<Duration> d = parseDuration(value);
  if (!d) return "parse error";
  // The periodic timer needs a period above zero.
  if (*d <= 0) return "must be greater than zero";
  *static_cast<Duration*>(flag.target) = *d;
  return {};
}

FlagSet::Result FlagSet::failure(std::string line) const {
  return {Outcome::kError, line + "\n" + usage(), 2};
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
      if (name == "h" || name == "help") return {Outcome::kHelp, usage(), 0};
      return failure("flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      if (i == args.size()) return failure("flag needs an argument: -" + std::string(name));
      value = args[i++];
    }
    if (std::string reason = set(*flag, *value); !reason.empty()) {
      return failure("invalid value " + quoteText(*value) + " for flag -" + std::string(name) +
                     ": " + reason);
    }
  }
  return {Outcome::kParsed, {}, 0};
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string text = "Usage of " + program_ + ":\n";
  for (const Flag* flag : sorted) {
    text += "  -" + flag->name + (flag->kind == Kind::kString ? " string" : " duration");
    text += "\n    \t" + flag->usage + " (default " + flag->defaultText + ")\n";
  }
  return text;
}

}  // namespace emu

/*
 * Drives the option parser through argument lists held in memory and checks the outcome, the exit
 * status, the text and the variables it wrote. Small helpers register a fixed set of options,
 * parse once and return the result together with the values, so a table row needs only its
 * arguments and what should come of them. Tests that need a different setting build their own
 * parser. Exact texts are compared because the wording and the layout of the usage are part of
 * what users see.
 */
#include "lib/flags.h"

#include <gtest/gtest.h>

#include <vector>

namespace emu {
namespace {

// A program's options of three kinds, with their defaults.
struct Options {
  std::string scenario = "normal";
  std::string natsURL = "nats://127.0.0.1:4222";
  Duration interval = 5 * kSecond;
};

// The parser set up with those options, and the values it read.
struct Parsed {
  FlagSet::Result result;
  Options options;
  std::string usage;
};

// The parser holds pointers into p, so p is declared first and outlives it. Nothing parses after
// the return, so the pointers are not used once p is handed to the caller.
Parsed parseArgs(std::vector<std::string_view> args) {
  Parsed p{{FlagSet::Outcome::kParsed, {}, 0}, {}, {}};
  FlagSet flags("./emulator");
  flags.addString("scenario", &p.options.scenario, "Scenario");
  flags.addString("nats", &p.options.natsURL, "Server");
  flags.addPositiveDuration("interval", &p.options.interval, "Period");
  // Taken before parsing, which gives the tests a text to compare with that the arguments cannot
  // have influenced.
  p.usage = flags.usage();
  p.result = flags.parse(args);
  return p;
}

// Registered as b, a, c, so the expected order can come only from sorting. Two options share one
// variable, which is fine here because only their defaults are read.
TEST(FlagSet, UsageListsOptionsInNameOrderWithDefaults) {
  std::string text = "text";
  Duration period = 90 * kSecond;
  FlagSet flags("prog");
  flags.addString("b", &text, "B");
  flags.addPositiveDuration("a", &period, "A");
  flags.addString("c", &text, "C");
  EXPECT_EQ(flags.usage(),
            "Usage of prog:\n"
            "  -a duration\n    \tA (default 1m30s)\n"
            "  -b string\n    \tB (default \"text\")\n"
            "  -c string\n    \tC (default \"text\")\n");
}

// The default holds a quote, a backslash, a tab, a control byte and a byte that is not valid
// UTF-8. Each has to appear as an escape, so that the usage stays printable on one line.
TEST(FlagSet, UsageQuotesAndEscapesTextDefaults) {
  std::string odd = "a\"b\\c\td\x01\xff";
  FlagSet flags("emu");
  flags.addString("x", &odd, "X");
  EXPECT_EQ(flags.usage(),
            "Usage of emu:\n  -x string\n    \tX (default \"a\\\"b\\\\c\\td\\x01\\xff\")\n");
}

// The rows without an option for a variable expect its default, so they also show that reading one
// option leaves the others alone.
TEST(FlagSet, ReadsValuesInEveryAcceptedForm) {
  struct Case {
    std::vector<std::string_view> args;
    std::string scenario;
    std::string nats;
    Duration interval;
  };
  const std::string defNats = "nats://127.0.0.1:4222";
  // In the row with "-scenario", "-interval", "5s" the option name becomes the scenario, and "5s"
  // is then a plain word that ends the reading. The interval expected there is the default, not
  // the argument.
  const Case cases[] = {
      {{}, "normal", defNats, 5 * kSecond},
      {{"-scenario", "stale"}, "stale", defNats, 5 * kSecond},
      {{"--scenario=stale"}, "stale", defNats, 5 * kSecond},
      {{"--scenario", "stale"}, "stale", defNats, 5 * kSecond},
      {{"-interval=90s"}, "normal", defNats, 90 * kSecond},
      {{"-interval", "1m30s"}, "normal", defNats, 90 * kSecond},
      // The next argument is the value even when it looks like an option.
      {{"-scenario", "-interval", "5s"}, "-interval", defNats, 5 * kSecond},
      {{"-nats", "-x"}, "normal", "-x", 5 * kSecond},
      // Empty values are taken as they are and judged later.
      {{"-scenario="}, "", defNats, 5 * kSecond},
      {{"-nats", ""}, "normal", "", 5 * kSecond},
      {{"-scenario=a=b"}, "a=b", defNats, 5 * kSecond},
      // The last value wins.
      {{"-scenario", "a", "-scenario", "b"}, "b", defNats, 5 * kSecond},
      // Reading stops at the first non-option, at a lone "-" and after "--".
      {{"chaos"}, "normal", defNats, 5 * kSecond},
      {{"-scenario", "a", "chaos", "-scenario", "b"}, "a", defNats, 5 * kSecond},
      {{"-", "-scenario", "b"}, "normal", defNats, 5 * kSecond},
      {{"--", "-scenario", "b"}, "normal", defNats, 5 * kSecond},
      {{"-scenario", "a", "--", "-x"}, "a", defNats, 5 * kSecond},
      {{"chaos", "-x"}, "normal", defNats, 5 * kSecond},
  };
  for (const Case& c : cases) {
    Parsed p = parseArgs(c.args);
    std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.result.outcome, FlagSet::Outcome::kParsed) << where << p.result.text;
    EXPECT_EQ(p.options.scenario, c.scenario) << where;
    EXPECT_EQ(p.options.natsURL, c.nats) << where;
    EXPECT_EQ(p.options.interval, c.interval) << where;
  }
}

TEST(FlagSet, HelpInAnyFormGivesUsageAloneAndStatusZero) {
  // "-h=1" shows that a value attached to help is ignored. In the last row help is reached before
  // "-bogus", so the unknown option is not reported.
  const std::vector<std::string_view> cases[] = {
      {"-h"}, {"--h"}, {"-help"}, {"--help"}, {"-h=1"}, {"-scenario", "x", "-help", "-bogus"}};
  for (const auto& args : cases) {
    Parsed p = parseArgs(args);
    EXPECT_EQ(p.result.outcome, FlagSet::Outcome::kHelp) << ::testing::PrintToString(args);
    EXPECT_EQ(p.result.exitStatus, 0);
    EXPECT_EQ(p.result.text, p.usage);
  }
}

// The status is compared with the number 2 and not with the constant, so a change of the constant
// would show up here.
TEST(FlagSet, MistakesGiveOneLineThenUsageAndStatusTwo) {
  struct Case {
    std::vector<std::string_view> args;
    std::string line;
  };
  // An unknown option is reported by its name with a single dash, without the second dash or the
  // value: "--x=1" becomes "-x". The rows with "0" and "-5s" are well-formed durations that fail
  // on their range, which is why their reason differs from "parse error".
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-Scenario", "a"}, "flag provided but not defined: -Scenario"},
      {{"-interval"}, "flag needs an argument: -interval"},
      {{"-scenario", "a", "--nats"}, "flag needs an argument: -nats"},
      {{"-interval", "5"}, "invalid value \"5\" for flag -interval: parse error"},
      {{"-interval=5sec"}, "invalid value \"5sec\" for flag -interval: parse error"},
      {{"-interval", ""}, "invalid value \"\" for flag -interval: parse error"},
      {{"-interval", "a\"b\n"}, "invalid value \"a\\\"b\\n\" for flag -interval: parse error"},
      {{"-interval", "0"}, "invalid value \"0\" for flag -interval: must be greater than zero"},
      {{"-interval", "-5s"}, "invalid value \"-5s\" for flag -interval: must be greater than zero"},
      {{"-interval=0s"}, "invalid value \"0s\" for flag -interval: must be greater than zero"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      // An error stops reading: what follows is not looked at.
      {{"-x", "-interval", "5"}, "flag provided but not defined: -x"},
  };
  for (const Case& c : cases) {
    Parsed p = parseArgs(c.args);
    std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.result.outcome, FlagSet::Outcome::kError) << where;
    EXPECT_EQ(p.result.exitStatus, 2) << where;
    // The whole text is compared, so the message has to be one line followed by the unchanged
    // usage.
    EXPECT_EQ(p.result.text, c.line + "\n" + p.usage) << where;
  }
}

// The same places where reading would otherwise stop quietly now give a mistake. After "--" the
// word named is the one that follows it, and a "--" with nothing behind it is still accepted.
TEST(FlagSet, RefusingStrayWordsMakesEveryWordWhereReadingWouldStopAMistake) {
  struct Case {
    std::vector<std::string_view> args;
    std::string line;  // empty: read without a mistake
  };
  const Case cases[] = {
      {{"chaos"}, "лишнее слово \"chaos\": не опция и не значение опции"},
      // A blank where a comma belongs leaves the second item a stray word.
      {{"-scenario", "pbx-01", "pbx-02", "-interval", "3s"},
       "лишнее слово \"pbx-02\": не опция и не значение опции"},
      {{"-", "-scenario", "b"}, "лишнее слово \"-\": не опция и не значение опции"},
      {{"--", "-scenario", "b"}, "лишнее слово \"-scenario\": не опция и не значение опции"},
      {{"-scenario", "a", "--", "x"}, "лишнее слово \"x\": не опция и не значение опции"},
      // Values are not words of their own, whatever they look like.
      {{"-scenario", "-interval", "-nats", "x"}, ""},
      {{"-scenario", "a", "--"}, ""},
      {{}, ""},
  };
  // Builds its own parser, since parseArgs leaves stray words allowed.
  for (const Case& c : cases) {
    Options options;
    FlagSet flags("./emulator-watch");
    flags.addString("scenario", &options.scenario, "Scenario");
    flags.addString("nats", &options.natsURL, "Server");
    flags.addPositiveDuration("interval", &options.interval, "Period");
    flags.refuseStrayWords();
    FlagSet::Result result = flags.parse(c.args);
    std::string where = ::testing::PrintToString(c.args);
    if (c.line.empty()) {
      EXPECT_EQ(result.outcome, FlagSet::Outcome::kParsed) << where << result.text;
      // The remaining checks are about a mistake and would fail for a row that reads well.
      continue;
    }
    EXPECT_EQ(result.outcome, FlagSet::Outcome::kError) << where;
    EXPECT_EQ(result.exitStatus, 2) << where;
    // Asked for after parsing, yet the defaults are still the first ones: their text was made at
    // registration, so a scenario already changed to "a" does not show.
    EXPECT_EQ(result.text, c.line + "\n" + flags.usage()) << where;
  }
}

enum class Shape { kRound, kSquare, kStar };
// The names a user types, next to the values they stand for. The default used below is the middle
// entry, so the usage has to find its name by value and not by taking the first or the last.
constexpr FlagSet::Choice<Shape> kShapes[] = {
    {"round", Shape::kRound}, {"square", Shape::kSquare}, {"star", Shape::kStar}};

// The options where zero is allowed, the percentages and a choice.
struct Measures {
  FlagSet::Result result;
  Duration window = 0;
  double share = 5;
  std::string name;
  Shape shape = Shape::kSquare;
};

// Sets the defaults a second time, because the braces give a value for each member. A change to
// the defaults in Measures has to be repeated here to take effect.
Measures parseMeasures(std::vector<std::string_view> args) {
  Measures m{{FlagSet::Outcome::kParsed, {}, 0}, 0, 5, {}, Shape::kSquare};
  FlagSet flags("w");
  flags.addDuration("for", &m.window, "Окно");
  flags.addPercent("share", &m.share, "Доля");
  flags.addString("name", &m.name, "Имя");
  // The type is spelled out because a template parameter inside std::span cannot be deduced from a
  // plain array.
  flags.addChoice<Shape>("shape", &m.shape, kShapes, "Форма", "должно быть round, square или star");
  m.result = flags.parse(args);
  return m;
}

// The hint is the watcher's: a set that does not ask for it (the
// emulator's) keeps its "parse error" byte for byte.
TEST(FlagSet, ABareNumberForADurationIsToldToNeedAUnitOnlyWhenAsked) {
  struct Case {
    std::string_view value;
    bool explain;
    std::string_view line;
  };
  // The hint depends on the form of the value: "2.5" is a number without its unit, while "5x" has
  // a wrong unit and "1.2.3" is no number. "-5" gets the hint as well, since the text fails to
  // parse before its sign could be judged.
  const Case cases[] = {
      {"5", false, "invalid value \"5\" for flag -d: parse error"},
      {"5", true,
       "invalid value \"5\" for flag -d: parse error: нужна единица, например 5s или 500ms"},
      {"2.5", true,
       "invalid value \"2.5\" for flag -d: parse error: нужна единица, например 5s или 500ms"},
      {"5x", true, "invalid value \"5x\" for flag -d: parse error"},
      {"1.2.3", true, "invalid value \"1.2.3\" for flag -d: parse error"},
      {"-5", true,
       "invalid value \"-5\" for flag -d: parse error: нужна единица, например 5s или 500ms"},
  };
  for (const Case& c : cases) {
    // Both kinds of duration option share the hint, so each row runs once for either kind.
    for (bool positive : {false, true}) {
      Duration d = 0;
      FlagSet flags("w");
      if (positive) {
        flags.addPositiveDuration("d", &d, "D");
      } else {
        flags.addDuration("d", &d, "D");
      }
      if (c.explain) flags.explainDurationUnits();
      std::vector<std::string_view> args{"-d", c.value};
      FlagSet::Result r = flags.parse(args);
      EXPECT_EQ(r.outcome, FlagSet::Outcome::kError) << c.value;
      // Only the line before the usage matters here, so the text is cut at the first line break.
      EXPECT_EQ(r.text.substr(0, r.text.find('\n')), c.line) << c.value;
    }
  }
}

// The duration of 0 and the empty name show no default, while the share of 5 and the shape do.
// "shape" comes before "share" because "p" sorts before "r".
TEST(FlagSet, ZeroDefaultsAreLeftOutOfTheUsage) {
  EXPECT_EQ(parseMeasures({"-h"}).result.text,
            "Usage of w:\n"
            "  -for duration\n    \tОкно\n"
            "  -name string\n    \tИмя\n"
            "  -shape string\n    \tФорма (default \"square\")\n"
            "  -share float\n    \tДоля (default 5)\n");
}

// Both ends of the percentage range are allowed. A plus sign and an exponent are read as well:
// "+7" gives 7 and "1e1" gives 10.
TEST(FlagSet, ReadsDurationsFromZeroAndPercentagesFromZeroToHundred) {
  struct Case {
    std::vector<std::string_view> args;
    Duration window;
    double share;
  };
  const Case cases[] = {
      {{"-for", "0"}, 0, 5},    {{"-for=0s"}, 0, 5},         {{"-for", "1m"}, kMinute, 5},
      {{"-share", "0"}, 0, 0},  {{"-share", "100"}, 0, 100}, {{"-share", "12.5"}, 0, 12.5},
      {{"-share", "+7"}, 0, 7}, {{"-share", "1e1"}, 0, 10},
  };
  for (const Case& c : cases) {
    Measures m = parseMeasures(c.args);
    std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(m.result.outcome, FlagSet::Outcome::kParsed) << where << m.result.text;
    EXPECT_EQ(m.window, c.window) << where;
    // Exact comparison of doubles works because the numbers in the table, 12.5 included, have
    // exact binary forms.
    EXPECT_EQ(m.share, c.share) << where;
  }
}

// With no argument the target keeps its default, and of two choices given the last one stands.
TEST(FlagSet, ChoiceStoresTheValueOfTheNameGiven) {
  struct Case {
    std::vector<std::string_view> args;
    Shape shape;
  };
  const Case cases[] = {
      {{}, Shape::kSquare},
      {{"-shape", "round"}, Shape::kRound},
      {{"--shape=star"}, Shape::kStar},
      {{"-shape", "round", "-shape", "square"}, Shape::kSquare},
  };
  for (const Case& c : cases) {
    Measures m = parseMeasures(c.args);
    std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(m.result.outcome, FlagSet::Outcome::kParsed) << where << m.result.text;
    EXPECT_EQ(m.shape, c.shape) << where;
  }
}

TEST(FlagSet, ASwitchTakesNoValueButAnAttachedTruthValue) {
  struct Case {
    std::vector<std::string_view> args;
    FlagSet::Outcome outcome;
    bool on;
    std::string firstLine;  // of the text, for a mistake
  };
  // In the row with "-version", "false" the switch is set and the word "false" merely ends the
  // reading, since this parser does not refuse stray words. With "-version=yes" the value is
  // refused and the variable keeps its false.
  const Case cases[] = {
      {{}, FlagSet::Outcome::kParsed, false, ""},
      {{"-version"}, FlagSet::Outcome::kParsed, true, ""},
      {{"--version"}, FlagSet::Outcome::kParsed, true, ""},
      {{"-version=false"}, FlagSet::Outcome::kParsed, false, ""},
      {{"-version=T"}, FlagSet::Outcome::kParsed, true, ""},
      // The next argument is not its value: it ends the options.
      {{"-version", "false"}, FlagSet::Outcome::kParsed, true, ""},
      {{"-version=yes"},
       FlagSet::Outcome::kError,
       false,
       "invalid boolean value \"yes\" for -version: parse error"},
  };
  for (const Case& c : cases) {
    bool on = false;
    std::string name = "x";
    FlagSet flags("./w");
    flags.addBool("version", &on, "Версия");
    flags.addString("name", &name, "Имя");
    FlagSet::Result r = flags.parse(c.args);
    std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << where << r.text;
    EXPECT_EQ(on, c.on) << where;
    if (!c.firstLine.empty()) {
      EXPECT_EQ(r.text.substr(0, r.text.find('\n')), c.firstLine);
    }
    // Checked after parsing, when the switch may already be true: still no default is shown for
    // it, because it was false when it was registered.
    EXPECT_EQ(
        flags.usage(),
        "Usage of ./w:\n  -name string\n    \tИмя (default \"x\")\n  -version\n    \tВерсия\n");
  }
}

// Three stages of refusal appear here. "5%" and "+" are not numbers, "nan" and "100.01" are
// numbers outside the range, and "Round" differs from a known name by its case.
TEST(FlagSet, RefusesNegativeDurationsAndPercentagesOutOfRange) {
  struct Case {
    std::vector<std::string_view> args;
    std::string line;
  };
  // "-0.5" and "-1s" start with a dash, yet they are read as values because the option before them
  // still needs one. The bare "1" gets no hint about units, as this parser was not told to give
  // it. The unknown "-x" after "oval" is not reported, since the reading has ended by then.
  const Case cases[] = {
      {{"-for", "-1s"}, "invalid value \"-1s\" for flag -for: must not be negative"},
      {{"-for", "1"}, "invalid value \"1\" for flag -for: parse error"},
      {{"-share", "-0.5"}, "invalid value \"-0.5\" for flag -share: must be between 0 and 100"},
      {{"-share", "100.01"}, "invalid value \"100.01\" for flag -share: must be between 0 and 100"},
      {{"-share", "nan"}, "invalid value \"nan\" for flag -share: must be between 0 and 100"},
      {{"-share", "5%"}, "invalid value \"5%\" for flag -share: parse error"},
      {{"-share", ""}, "invalid value \"\" for flag -share: parse error"},
      {{"-share", "+"}, "invalid value \"+\" for flag -share: parse error"},
      // A choice is one of its names exactly, and is judged as it is read.
      {{"-shape", "Round"},
       "invalid value \"Round\" for flag -shape: должно быть round, square или star"},
      {{"-shape="}, "invalid value \"\" for flag -shape: должно быть round, square или star"},
      {{"-shape", "oval", "-x"},
       "invalid value \"oval\" for flag -shape: должно быть round, square или star"},
  };
  for (const Case& c : cases) {
    Measures m = parseMeasures(c.args);
    std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(m.result.outcome, FlagSet::Outcome::kError) << where;
    EXPECT_EQ(m.result.exitStatus, 2) << where;
    EXPECT_EQ(m.result.text.substr(0, m.result.text.find('\n')), c.line) << where;
  }
}

// A count and a list of ids, where an id with a digit is refused: each item
// is judged as it is read, and a mistake stops the reading there.
struct Counted {
  FlagSet::Result result;
  std::size_t most = 10;
  std::vector<std::string> ids;
  std::string usage;
};

// The callback captures c by reference, so c is declared before the parser and is still alive
// while the list is read.
Counted parseCounted(std::vector<std::string_view> args) {
  Counted c;
  FlagSet flags("w");
  flags.addPositiveInt("most", &c.most, "Сколько");
  flags.addList(
      "ids",
      [&c](std::string_view id, std::string& reason) {
        if (id.find_first_of("0123456789") != std::string_view::npos) {
          // The reason set here becomes the end of the error line, after the full value and the
          // name of the option.
          reason = "id " + std::string(id) + " с цифрой";
          return false;
        }
        // Copies the item into a string, because the view points into the argument and would not
        // keep the text.
        c.ids.emplace_back(id);
        return true;
      },
      "Имена");
  flags.refuseStrayWords();
  c.usage = flags.usage();
  c.result = flags.parse(args);
  return c;
}

// The count and the ids are checked for the rows with a mistake too, which fixes what is left
// behind: a refused count keeps the default of 10, and a refused list keeps the items before the
// bad one.
TEST(FlagSet, APositiveIntAndAListAreReadAndJudgedAsTheyCome) {
  struct Case {
    std::vector<std::string_view> args;
    std::string line;  // the mistake, or empty
    std::size_t most;
    std::vector<std::string> ids;
  };
  // 18446744073709551615 is 2^64 - 1, the largest 64-bit count, and one more is reported as out of
  // range and not as a parse error. "a,,b," followed by "c" gives three ids, since empty items are
  // skipped and a repeated list adds to the first. With "a,b2,c" only "a" is kept, and "-most"
  // behind it is not reached.
  const Case cases[] = {
      {{}, "", 10, {}},
      {{"-most", "1"}, "", 1, {}},
      {{"-most=18446744073709551615"}, "", 18446744073709551615u, {}},
      {{"-ids", "a,,b,", "-ids", "c"}, "", 10, {"a", "b", "c"}},
      {{"-ids", ""}, "", 10, {}},
      {{"-most", "0"}, "invalid value \"0\" for flag -most: must be greater than zero", 10, {}},
      {{"-most", "-3"}, "invalid value \"-3\" for flag -most: parse error", 10, {}},
      {{"-most", "1e4"}, "invalid value \"1e4\" for flag -most: parse error", 10, {}},
      {{"-most", " 5"}, "invalid value \" 5\" for flag -most: parse error", 10, {}},
      {{"-most", "18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -most: value out of range",
       10,
       {}},
      // Refused as read: the options after it are not reached.
      {{"-ids", "a,b2,c", "-most", "4"},
       "invalid value \"a,b2,c\" for flag -ids: id b2 с цифрой",
       10,
       {"a"}},
  };
  for (const Case& c : cases) {
    Counted got = parseCounted(c.args);
    std::string where = ::testing::PrintToString(c.args);
    if (c.line.empty()) {
      EXPECT_EQ(got.result.outcome, FlagSet::Outcome::kParsed) << where << got.result.text;
    } else {
      // The status alone tells a mistake from help here, since help would end with 0.
      EXPECT_EQ(got.result.exitStatus, 2) << where;
      EXPECT_EQ(got.result.text.substr(0, got.result.text.find('\n')), c.line) << where;
    }
    EXPECT_EQ(got.most, c.most) << where;
    EXPECT_EQ(got.ids, c.ids) << where;
    EXPECT_EQ(got.usage,
              "Usage of w:\n  -ids list\n    \tИмена\n  -most int\n    \tСколько (default 10)\n");
  }
}

}  // namespace
}  // namespace emu

/*
 * Turns the command line into a WatchOptions, or into a text and an exit status when the watch
 * should not start. The flag parser writes most values straight into the options; lists, counts,
 * the subject, the listen address and the scenario name arrive as text and are checked after a
 * successful parse. Those checks stop at the first mistake, which is returned with the usage text,
 * and the half-filled options are dropped with it.
 */
#include "cmd/watch/options.h"

#include <charconv>

#include "cmd/watch/exporter.h"
#include "lib/exit_status.h"
#include "lib/flags.h"
#include "lib/quote.h"
#include "lib/scenario.h"

namespace emu {

namespace {

// A view added here also needs its word in the help and in the refusal text of -view below, since
// both spell the choices out by hand.
constexpr FlagSet::Choice<View> kViews[] = {{"auto", View::kAuto},
                                            {"table", View::kTable},
                                            {"lines", View::kLines},
                                            {"json", View::kJSON},
                                            {"records", View::kRecords}};

constexpr FlagSet::Choice<RecordsShown> kRecordsShown[] = {{"all", RecordsShown::kAll},
                                                           {"broken", RecordsShown::kBroken}};

std::string invalidValue(std::string_view value, std::string_view flag, std::string_view why) {
  return "invalid value " + quoteText(value) + " for flag -" + std::string(flag) + ": " +
         std::string(why);
}

// The comma-separated items of `list`, empty ones left out.
std::vector<std::string> items(std::string_view list) {
  // For "a,,b" the result is a and b; a list of commas alone gives no items, which callers treat
  // like a flag left out.
  std::vector<std::string> out;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    // Without a comma the length is npos, so substr takes the whole rest, and the loop ends after
    // this item.
    std::string_view item = list.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The match is exact and case-sensitive: "DOWN" is found, "down" is not.
std::optional<Condition> conditionNamed(std::string_view name) {
  for (Condition c : kAllConditions) {
    if (conditionName(c) == name) return c;
  }
  return std::nullopt;
}

// A node id as a subject token carries it: no dot, space or wildcard.
bool nodeIDValid(std::string_view id) {
  // An empty id would pass here, but items() has already left those out.
  return id.find_first_of(". \t\r\n*>") == std::string_view::npos;
}

std::string listenMistake(const WatchOptions& options) {
  // An empty address means that nothing listens, so it is no mistake.
  if (options.listen.empty() || listenAddressValid(options.listen)) return {};
  return invalidValue(options.listen, "listen",
                      "должно быть host:port с числовым адресом, например 127.0.0.1:9464");
}

// The checks of the values the flag parser keeps as text; the first
// mistake, or empty.
std::string laterMistake(const std::string& nodes, const std::string& failOn,
                         const std::string& maxNodes, WatchOptions& options) {
  // Ids are added as they pass, in the order given and with duplicates kept; a later bad one makes
  // the caller discard the whole set.
  for (const std::string& id : items(nodes)) {
    if (!nodeIDValid(id)) return invalidValue(nodes, "nodes", "id " + quoteText(id) + " не годится для темы");
    options.nodes.push_back(id);
  }
  for (const std::string& name : items(failOn)) {
    std::optional<Condition> c = conditionNamed(name);
    if (!c) {
      // The names are written out by hand, so a condition added to kAllConditions has to be added
      // to this text too.
      return invalidValue(failOn, "fail-on",
                          "неизвестное условие " + quoteText(name) +
                              ": DOWN, OVERLOAD, CPU-LOW, FAIL-HIGH, STALE, MISSING");
    }
    options.failOn.add(*c);
  }
  // Both ways out of this function go through listenMistake, so the address is checked whether or
  // not -max-nodes was given.
  if (maxNodes.empty()) return listenMistake(options);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(maxNodes.data(), maxNodes.data() + maxNodes.size(), n);
  // from_chars stops at the first character that is no digit: "10k" reads as 10 with `end` at the
  // k, so the end must be compared too. A number too large for size_t comes back in `ec`, and a
  // minus sign is refused because the type is unsigned.
  if (ec != std::errc() || end != maxNodes.data() + maxNodes.size() || n == 0) {
    return invalidValue(maxNodes, "max-nodes", "должно быть целым числом больше 0");
  }
  options.maxNodes = n;
  return listenMistake(options);
}

// Why `subject` is no subject a subscription takes, or empty: tokens split
// by dots, none empty, no blanks, * and > only as whole tokens and > last.
std::string subjectMistake(std::string_view subject) {
  if (subject.empty()) return "пустая тема";
  if (subject.find_first_of(" \t\r\n") != std::string_view::npos) return "пробел в теме";
  std::vector<std::string_view> tokens;
  for (std::size_t from = 0;;) {
    std::size_t dot = subject.find('.', from);
    // Empty tokens are kept for the check below: "a..b" gives a, an empty one and b. After a
    // trailing dot `from` equals the size, where substr still returns an empty token rather than
    // throwing.
    tokens.push_back(subject.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view t = tokens[i];
    if (t.empty()) return "пустое слово между точками";
    bool wild = t.find_first_of("*>") != std::string_view::npos;
    // "pbx*" is refused here, while "korvo.*.pbx" passes because its star is a whole token.
    if (wild && t != "*" && t != ">") return "* и > бывают только целым словом";
    // "korvo.metrics.>" passes, as > is token 2 of 3; "korvo.>.x" does not.
    if (t == ">" && i + 1 != tokens.size()) return "> бывает только последним словом";
  }
  return {};
}

// The checks of -subject and -count, made before any connection.
std::string scriptMistake(const std::string& count, WatchOptions& options) {
  // This runs even when -subject was not given, so the default subject has to satisfy the same
  // rules.
  if (std::string why = subjectMistake(options.subject); !why.empty()) {
    return invalidValue(options.subject, "subject", why);
  }
  if (count.empty()) return {};
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  // The type is signed, so "-5" parses cleanly and is caught by the test for n <= 0; "0" falls to
  // the same test.
  if (ec != std::errc() || end != count.data() + count.size() || n <= 0) {
    return invalidValue(count, "count", "должно быть целым числом больше 0");
  }
  options.count = n;
  return {};
}

}  // namespace

std::string versionText() { return std::string("emulator-watch ") + EMULATOR_VERSION; }

// Flags are registered with pointers to `options` and to local strings, which must therefore stay
// alive until parse() has returned. The later checks then read those strings and complete the
// options.
OptionsOutcome readWatchOptions(std::string_view program, std::span<const std::string_view> args) {
  WatchOptions options;
  FlagSet flags{std::string(program)};
  flags.addString("nats", &options.natsURL, "NATS URL");
  flags.addString("subject", &options.subject, "Тема подписки");
  flags.addDuration("stale", &options.stale,
                    "Порог STALE; без него — 3 × медианный интервал ноды, не меньше 1s");
  flags.addDuration("for", &options.window, "Сколько наблюдать; без него — до SIGINT или SIGTERM");
  flags.addString("expect", &options.expect,
                  "Сценарий, который окно должно показать: " + scenarioNames());
  flags.addChoice<View>("view", &options.view, kViews,
                        "Вид: auto | table | lines | json | records; auto — table на терминале, "
                        "иначе lines; records — каждое сообщение строкой JSON",
                        "должно быть auto, table, lines, json или records");
  flags.addChoice<RecordsShown>("records", &options.records, kRecordsShown,
                                "Какие сообщения пишет -view records: all | broken (нарушившие "
                                "контракт)",
                                "должно быть all или broken");
  flags.addPercent("cpu-low", &options.limits.cpuLow, "Порог CPU-LOW: idle_cpu ниже него, %");
  flags.addPercent("fail-high", &options.limits.failHigh,
                   "Порог FAIL-HIGH: call_failure_rate не ниже него, %");
  // Kept as text so that an empty string can stand for a flag not given, and so that a refusal can
  // quote what the user typed.
  std::string nodes, failOn, maxNodes;
  flags.addString("nodes", &nodes,
                  "Ноды, которые должны быть видны, через запятую; без записи в пределах "
                  "порога STALE — MISSING");
  flags.addString("fail-on", &failOn,
                  "Условия через запятую (например DOWN,STALE,MISSING): поднятое в окне даёт "
                  "статус 3");
  flags.addString("max-nodes", &maxNodes,
                  "Сколько нод отслеживать, без него — 10000; записи новых сверх того только "
                  "считаются");
  flags.addString("listen", &options.listen,
                  "Адрес host:port для /metrics в формате Prometheus; без него не слушает");
  flags.addBool("version", &options.version, "Версия emulator-watch");
  std::string count;
  flags.addString("count", &count,
                  "Сколько сообщений принять и закончить, как по концу окна; без него — без "
                  "предела");
  flags.addDuration("snapshot", &options.snapshot,
                    "Как часто -view json пишет снимок всех нод; без него — один раз, после "
                    "первой секунды");
  flags.explainDurationUnits();
  // The watcher takes no words of its own: one is a slip, such as a blank
  // in a list, and would otherwise drop every option after it unseen.
  flags.refuseStrayWords();

  FlagSet::Result result = flags.parse(args);
  // The parser's own text and exit status are passed on unchanged, and none of the later checks
  // run.
  if (result.outcome != FlagSet::Outcome::kParsed) return {std::nullopt, result.text, result.exitStatus};

  if (std::string mistake = laterMistake(nodes, failOn, maxNodes, options); !mistake.empty()) {
    return {std::nullopt, mistake + "\n" + flags.usage(), kExitUsage};
  }
  if (std::string mistake = scriptMistake(count, options); !mistake.empty()) {
    return {std::nullopt, mistake + "\n" + flags.usage(), kExitUsage};
  }
  // WatchSession requires that a given scenario name be in the table, so an unknown one has to be
  // stopped here.
  if (!options.expect.empty() && lookupScenario(options.expect) == nullptr) {
    return {std::nullopt,
            invalidValue(options.expect, "expect", "неизвестный сценарий") + "\n" + flags.usage(),
            kExitUsage};
  }
  return {options, {}, kExitSuccess};
}

}  // namespace emu

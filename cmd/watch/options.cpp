#include "cmd/watch/options.h"

#include <charconv>

#include "cmd/watch/exporter.h"
#include "lib/exit_status.h"
#include "lib/flags.h"
#include "lib/quote.h"
#include "lib/scenario.h"
#include "lib/utf8.h"

namespace emu {

namespace {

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
  std::vector<std::string> out;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<Condition> conditionNamed(std::string_view name) {
  for (Condition c : kAllConditions) {
    if (conditionName(c) == name) return c;
  }
  return std::nullopt;
}

// A node id as a subject token carries it: no dot, space or wildcard.
bool nodeIDValid(std::string_view id) {
  return id.find_first_of(". \t\r\n*>") == std::string_view::npos;
}

// An id given on the command line is the operator's own text, shown in
// labels and views as it is: bytes outside UTF-8 there are a slip.
bool validUTF8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string listenMistake(const WatchOptions& options) {
  if (options.listen.empty() || listenAddressValid(options.listen)) return {};
  return invalidValue(options.listen, "listen",
                      "должно быть host:port, [v6]:port или :port, например 127.0.0.1:9464");
}

// The checks of the values the flag parser keeps as text; the first
// mistake, or empty.
std::string laterMistake(const std::string& nodes, const std::string& failOn,
                         const std::string& maxNodes, WatchOptions& options) {
  for (const std::string& id : items(nodes)) {
    if (!nodeIDValid(id)) return invalidValue(nodes, "nodes", "id " + quoteText(id) + " не годится для темы");
    if (!validUTF8(id)) return invalidValue(nodes, "nodes", "id " + quoteText(id) + " не в UTF-8");
    options.nodes.push_back(id);
  }
  for (const std::string& name : items(failOn)) {
    std::optional<Condition> c = conditionNamed(name);
    if (!c) {
      return invalidValue(failOn, "fail-on",
                          "неизвестное условие " + quoteText(name) +
                              ": DOWN, OVERLOAD, CPU-LOW, FAIL-HIGH, STALE, MISSING");
    }
    options.failOn.add(*c);
  }
  if (maxNodes.empty()) return listenMistake(options);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(maxNodes.data(), maxNodes.data() + maxNodes.size(), n);
  if (ec != std::errc() || end != maxNodes.data() + maxNodes.size() || n == 0) {
    return invalidValue(maxNodes, "max-nodes", "должно быть целым числом больше 0");
  }
  options.maxNodes = n;
  return listenMistake(options);
}

}  // namespace

std::string versionText() { return std::string("emulator-watch ") + EMULATOR_VERSION; }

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
  // The watcher takes no words of its own: one is a slip, such as a blank
  // in a list, and would otherwise drop every option after it unseen.
  flags.refuseStrayWords();

  FlagSet::Result result = flags.parse(args);
  if (result.outcome != FlagSet::Outcome::kParsed) return {std::nullopt, result.text, result.exitStatus};

  if (std::string mistake = laterMistake(nodes, failOn, maxNodes, options); !mistake.empty()) {
    return {std::nullopt, mistake + "\n" + flags.usage(), kExitUsage};
  }
  if (!options.expect.empty() && lookupScenario(options.expect) == nullptr) {
    return {std::nullopt,
            invalidValue(options.expect, "expect", "неизвестный сценарий") + "\n" + flags.usage(),
            kExitUsage};
  }
  return {options, {}, kExitSuccess};
}

}  // namespace emu

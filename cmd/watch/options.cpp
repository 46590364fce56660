#include "cmd/watch/options.h"

#include "lib/exit_status.h"
#include "lib/flags.h"
#include "lib/quote.h"
#include "lib/scenario.h"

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
  flags.addBool("version", &options.version, "Версия emulator-watch");

  FlagSet::Result result = flags.parse(args);
  if (result.outcome != FlagSet::Outcome::kParsed) return {std::nullopt, result.text, result.exitStatus};

  if (!options.expect.empty() && lookupScenario(options.expect) == nullptr) {
    return {std::nullopt,
            invalidValue(options.expect, "expect", "неизвестный сценарий") + "\n" + flags.usage(),
            kExitUsage};
  }
  return {options, {}, kExitSuccess};
}

}  // namespace emu

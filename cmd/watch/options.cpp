#include "cmd/watch/options.h"

#include "lib/scenario.h"
#include "lib/flags.h"

namespace emu {

namespace {

std::optional<View> viewNamed(std::string_view name) {
  if (name == "auto") return View::kAuto;
  if (name == "table") return View::kTable;
  if (name == "lines") return View::kLines;
  if (name == "json") return View::kJSON;
  return std::nullopt;
}

std::string invalidValue(std::string_view value, std::string_view flag, std::string_view why) {
  return "invalid value " + quoteText(value) + " for flag -" + std::string(flag) + ": " +
         std::string(why);
}

}  // namespace

OptionsOutcome readWatchOptions(std::string_view program, std::span<const std::string_view> args) {
  WatchOptions options;
  std::string view = "auto";
  FlagSet flags{std::string(program)};
  flags.addString("nats", &options.natsURL, "NATS URL");
  flags.addString("subject", &options.subject, "Тема подписки");
  flags.addDuration("stale", &options.stale,
                    "Порог STALE; без него — 3 × медианный интервал ноды, не меньше 1s");
  flags.addDuration("for", &options.window, "Сколько наблюдать; без него — до SIGINT или SIGTERM");
  flags.addString("expect", &options.expect,
                  "Сценарий, который окно должно показать: normal | overload | cpu-low | "
                  "fail-high | node-down | stale | chaos");
  flags.addString("view", &view,
                  "Вид: auto | table | lines | json; auto — table на терминале, иначе lines");
  flags.addPercent("cpu-low", &options.limits.cpuLow, "Порог CPU-LOW: idle_cpu ниже него, %");
  flags.addPercent("fail-high", &options.limits.failHigh,
                   "Порог FAIL-HIGH: call_failure_rate не ниже него, %");

  FlagSet::Result result = flags.parse(args);
  if (result.outcome != FlagSet::Outcome::kParsed) return {std::nullopt, result.text, result.exitStatus};

  std::optional<View> chosen = viewNamed(view);
  if (!chosen) {
    return {std::nullopt,
            invalidValue(view, "view", "должно быть auto, table, lines или json") + "\n" +
                flags.usage(),
            2};
  }
  options.view = *chosen;
  if (!options.expect.empty() && findScenario(options.expect) == nullptr) {
    return {std::nullopt,
            invalidValue(options.expect, "expect", "неизвестный сценарий") + "\n" + flags.usage(),
            2};
  }
  return {options, {}, 0};
}

}  // namespace emu

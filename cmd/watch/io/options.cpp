/*
 * Turns the watcher's arguments into a WatchOptions, or into a text and an exit status when there
 * is nothing to run. readWatchOptions registers each flag with a target inside one local
 * WatchOptions, and FlagSet::parse fills them in; the items of -nodes and -fail-on go through
 * callbacks during the parse, which is when a node file is read. Rules that need a finished value
 * or several options run after a successful parse: the listen address, then the subject and stream
 * rules, then -once against -view, then -expect. The first of these to fail is the one reported,
 * followed by the usage text.
 */
#include "cmd/watch/io/options.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "cmd/watch/io/listen_socket.h"
#include "cmd/watch/io/node_list.h"
#include "lib/exit_status.h"
#include "lib/flags.h"
#include "lib/quote.h"
#include "lib/scenario.h"

namespace emu {

namespace {

// The names are written out again in the help and the error text where -view is registered, so a
// new view has to be added in all three places.
constexpr FlagSet::Choice<View> kViews[] = {{"auto", View::kAuto},
                                            {"table", View::kTable},
                                            {"lines", View::kLines},
                                            {"json", View::kJSON},
                                            {"records", View::kRecords}};

// As with the views, the names are repeated in the help and error text of -records.
constexpr FlagSet::Choice<RecordsShown> kRecordsShown[] = {{"all", RecordsShown::kAll},
                                                           {"broken", RecordsShown::kBroken}};

// Words a mistake found after the parse like the parser's own: "5m" and "from" give `invalid value
// "5m" for flag -from: ` and then the reason. The flag is passed without its dash, which is added
// here.
std::string invalidValue(std::string_view value, std::string_view flag, std::string_view why) {
  return "invalid value " + quoteText(value) + " for flag -" + std::string(flag) + ": " +
         std::string(why);
}

// The comparison is exact, case included: "STALE" is found, "stale" is not and gives nullopt.
std::optional<Condition> conditionNamed(std::string_view name) {
  for (Condition c : kAllConditions) {
    if (conditionName(c) == name) return c;
  }
  return std::nullopt;
}

// An empty address means no listening, so it is accepted without asking listenAddressValid.
std::string listenMistake(const WatchOptions& options) {
  if (options.listen.empty() || listenAddressValid(options.listen)) return {};
  return invalidValue(options.listen, "listen",
                      "должно быть host:port, [v6]:port или :port, например 127.0.0.1:9464");
}

// -nodes takes an id as it is read, and the ids of an "@FILE" item from
// that file there and then, so that a file that cannot be read is an
// option error before any connection.
FlagSet::ListItemTaker nodeTaker(std::vector<std::string>& nodes) {
  // The taker keeps a reference to the list and adds to it, so ids of several -nodes flags add up,
  // and the list must outlive the parse.
  return [&nodes](std::string_view item, std::string& reason) {
    // Only a leading @ names a file: "pbx@1" goes on to the id check. A bare "@" leaves an empty
    // path, which readNodeListFile refuses.
    if (item.starts_with('@')) return readNodeListFile(item.substr(1), nodes, reason);
    reason = nodeIDMistake(item);
    if (!reason.empty()) return false;
    nodes.emplace_back(item);
    return true;
  };
}

// -fail-on takes a condition's name as it is read.
FlagSet::ListItemTaker conditionTaker(ConditionSet& failOn) {
  return [&failOn](std::string_view name, std::string& reason) {
    std::optional<Condition> c = conditionNamed(name);
    if (!c) {
      // This list is written by hand while the lookup walks kAllConditions, so a new condition has
      // to be added to the text as well.
      reason = "неизвестное условие " + quoteText(name) +
               ": DOWN, OVERLOAD, CPU-LOW, FAIL-HIGH, STALE, MISSING, SLOW";
      return false;
    }
    failOn.add(*c);
    return true;
  };
}

// Why `subject` is no subject a subscription takes, or empty: tokens split
// by dots, none empty, no blanks, * and > only as whole tokens and > last.
std::string subjectMistake(std::string_view subject) {
  if (subject.empty()) return "пустая тема";
  if (subject.find_first_of(" \t\r\n") != std::string_view::npos) return "пробел в теме";
  std::vector<std::string_view> tokens;
  // The loop has no condition because the last token must be stored before leaving. A trailing dot
  // therefore gives an empty last token: "a.b." splits into "a", "b" and "", which is refused
  // below.
  for (std::size_t from = 0;;) {
    std::size_t dot = subject.find('.', from);
    // Without a further dot the length is npos, and substr takes the rest of the subject.
    tokens.push_back(subject.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view t = tokens[i];
    if (t.empty()) return "пустое слово между точками";
    bool wild = t.find_first_of("*>") != std::string_view::npos;
    if (wild && t != "*" && t != ">") return "* и > бывают только целым словом";
    // In "korvo.>.x" the > is token 1 of 3, and 1 + 1 is not 3, so it is refused; a lone ">" is
    // token 0 of 1 and passes.
    if (t == ">" && i + 1 != tokens.size()) return "> бывает только последним словом";
  }
  return {};
}

// JetStream keeps at most this many copies of a stream.
constexpr std::size_t kMostStreamReplicas = 5;

// Why `name` can name no JetStream stream or consumer (`of`: "потока",
// "потребителя"), or empty: the server takes neither blanks nor the
// subjects' and paths' separators in a name.
std::string jetStreamNameMistake(std::string_view name, std::string_view of) {
  // An empty name passes both checks below, since an unset -stream or -durable means none. The
  // phrase is built first because both messages use it.
  std::string in = "в имени " + std::string(of);
  if (name.find_first_of(" \t\r\n") != std::string_view::npos) return "пробел " + in;
  if (name.find_first_of(".*>/\\") != std::string_view::npos) {
    return in + " не бывает . * > / и \\";
  }
  return {};
}

// The checks of -subject, -stream and -from, made before any connection;
// -from is read here.
std::string scriptMistake(WatchOptions& options) {
  // The order of the checks decides which mistake is told when there are several.
  if (std::string why = subjectMistake(options.subject); !why.empty()) {
    return invalidValue(options.subject, "subject", why);
  }
  if (std::string why = jetStreamNameMistake(options.stream, "потока"); !why.empty()) {
    return invalidValue(options.stream, "stream", why);
  }
  if (options.streamReplicas > kMostStreamReplicas) {
    return invalidValue(std::to_string(options.streamReplicas), "stream-replicas",
                        "JetStream держит не больше 5 копий потока");
  }
  if (std::string why = jetStreamNameMistake(options.durable, "потребителя"); !why.empty()) {
    return invalidValue(options.durable, "durable", why);
  }
  if (!options.durable.empty() && options.stream.empty()) {
    return invalidValue(options.durable, "durable", "потребитель читает поток: задайте и -stream");
  }
  // Comes before -from is parsed, so beside -durable any -from is refused, well formed or not.
  if (!options.durable.empty() && !options.fromText.empty()) {
    return invalidValue(options.fromText, "from",
                        "с -durable окно продолжается с последней судимой записи, -from не нужен");
  }
  if (!options.fromText.empty()) {
    std::string why;
    // The text is parsed before -stream is asked for, so a malformed -from is reported as
    // malformed even when -stream is missing too. Without -from, options.from stays empty.
    options.from = parseWindowStart(options.fromText, why);
    if (!options.from) return invalidValue(options.fromText, "from", why);
    if (options.stream.empty()) {
      return invalidValue(options.fromText, "from",
                          "окно из прошлого читается из потока: задайте и -stream");
    }
  }
  // Judged whether or not -stream is given. The flag keeps only the number, so the value shown is
  // formatDuration's rendering, not the text as typed.
  if (options.streamMaxAge <= 0) {
    return invalidValue(formatDuration(options.streamMaxAge), "stream-max-age",
                        "должно быть больше нуля");
  }
  return {};
}

}  // namespace

std::string versionText() { return std::string("emulator-watch ") + EMULATOR_VERSION; }

// Options are set in the outcome only when every check has passed. Help comes back without options
// just as a mistake does, and differs by its exit status.
OptionsOutcome readWatchOptions(std::string_view program, std::span<const std::string_view> args) {
  // The flags below hold pointers and references into this object, so it has to stay in place
  // until the parse is over; the caller gets a copy.
  WatchOptions options;
  FlagSet flags{std::string(program)};
  flags.addString("nats", &options.natsURL, "NATS URL");
  flags.addString("subject", &options.subject, "Тема подписки");
  flags.addDuration("stale", &options.stale,
                    "Порог STALE; без него — 3 × медианный интервал ноды, не меньше 1s");
  flags.addDuration("for", &options.window, "Сколько наблюдать; без него — до SIGINT или SIGTERM");
  flags.addDuration("give-up", &options.giveUp,
                    "Сколько ждать сервер NATS с начала: без соединения столько — конец со "
                    "статусом 1; без него — до конца окна");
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
  flags.addList("nodes", nodeTaker(options.nodes),
                "Ноды, которые должны быть видны, через запятую, или @файл с ними по одной на "
                "строку; без записи в пределах порога STALE — MISSING");
  flags.addList("fail-on", conditionTaker(options.failOn),
                "Условия через запятую (например DOWN,STALE,MISSING): поднятое в окне даёт "
                "статус 3");
  flags.addPositiveInt("max-nodes", &options.maxNodes,
                       "Сколько нод отслеживать; записи новых сверх того только считаются");
  flags.addString("listen", &options.listen,
                  "Адрес host:port, [v6]:port или :port для /metrics в формате Prometheus; без "
                  "него не слушает");
  // Only records the wish: the other options are still checked, so a mistake beside -version is
  // reported as usual.
  flags.addBool("version", &options.version, "Версия emulator-watch");
  // Zero cannot be given on the command line, which leaves the default 0 free to mean no limit.
  flags.addPositiveInt("count", &options.count,
                       "Сколько сообщений принять и закончить, как по концу окна; без него — без "
                       "предела");
  flags.addDuration("snapshot", &options.snapshot,
                    "Как часто -view json пишет снимок всех нод; без него — один раз, после "
                    "первой секунды");
  flags.addBool("once", &options.once,
                "Один снимок всех нод строкой JSON после первой секунды (или в конце -for) и "
                "конец со статусом окна; итог — в стандартный поток ошибок");
  flags.addString("stream", &options.stream,
                  "Поток JetStream, хранящий тему: берётся или создаётся; с ним флот переживает "
                  "перезапуск");
  flags.addString("durable", &options.durable,
                  "Потребитель потока, с которым наблюдатель после перезапуска продолжает с "
                  "последней судимой записи: ни одна не теряется и не судится дважды");
  // Stored as text first; scriptMistake turns it into options.from once the other options are
  // known.
  flags.addString("from", &options.fromText,
                  "Начало окна в потоке: время RFC 3339, сколько назад (5m) или start; окно "
                  "судится по времени записи в поток, прошлое окно — сразу, без ожидания");
  flags.addDuration("stream-max-age", &options.streamMaxAge,
                    "Сколько создаваемый поток хранит запись");
  flags.addPositiveInt("stream-max-bytes", &options.streamMaxBytes,
                       "Сколько байт создаваемый поток хранит, самые старые записи уходят первыми");
  flags.addPositiveInt("stream-replicas", &options.streamReplicas,
                       "Сколько серверов кластера хранят копию создаваемого потока, до 5");
  flags.explainDurationUnits();
  // The watcher takes no words of its own: one is a slip, such as a blank
  // in a list, and would otherwise drop every option after it unseen.
  flags.refuseStrayWords();

  FlagSet::Result result = flags.parse(args);
  // Covers help as well as mistakes. The parser's text already ends with the usage, so none is
  // added here, unlike in the returns below.
  if (result.outcome != FlagSet::Outcome::kParsed)
    return {std::nullopt, result.text, result.exitStatus};

  if (std::string mistake = listenMistake(options); !mistake.empty()) {
    return {std::nullopt, mistake + "\n" + flags.usage(), kExitUsage};
  }
  if (std::string mistake = scriptMistake(options); !mistake.empty()) {
    return {std::nullopt, mistake + "\n" + flags.usage(), kExitUsage};
  }
  // kAuto is also the value when -view is not given, so it has to pass. The view stays kAuto and
  // is not changed to kJSON, so code that picks the output must look at `once` too.
  if (options.once && options.view != View::kAuto && options.view != View::kJSON) {
    return {std::nullopt, "-once пишет снимок JSON: -view с ним не бывает другим\n" + flags.usage(),
            kExitUsage};
  }
  // An empty name means no expectation and is not looked up; any other must name a known scenario
  // here, before the watch starts.
  if (!options.expect.empty() && lookupScenario(options.expect) == nullptr) {
    return {std::nullopt,
            invalidValue(options.expect, "expect", "неизвестный сценарий") + "\n" + flags.usage(),
            kExitUsage};
  }
  return {options, {}, kExitSuccess};
}

}  // namespace emu

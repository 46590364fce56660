/*
 * Feeds argument lists to readWatchOptions and compares the options, exit status and text that
 * come back. The full help text is kept in one constant that serves twice, as the answer to -h and
 * as the tail of the error texts, so adding an option, rewording its help or changing its default
 * in options.cpp means changing it here too. Accepted values are checked field by field, while
 * mistakes run through a table of arguments and error lines. The last test writes real node files,
 * since -nodes reads them while the arguments are being parsed.
 */
#include "cmd/watch/io/options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace emu {
namespace {

// Fixes the program name, which kUsage repeats in its first line. The arguments are views, so the
// strings behind them must live until the call returns. Within this namespace the name hides the
// POSIX read that unistd.h declares.
OptionsOutcome read(std::vector<std::string_view> args) {
  return readWatchOptions("emulator-watch", args);
}

// The options stand in alphabetical order, not in the order they are registered: -nats is
// registered first, yet -count leads. A default is shown only when it is neither zero, empty nor
// false, so -cpu-low ends with "(default 5)" and -stale with nothing; defaults of string options
// are quoted. The literals are joined by the compiler, so a break in the middle of a help line
// adds no newline, and a blank at the break must be kept.
const char kUsage[] =
    "Usage of emulator-watch:\n"
    "  -count int\n"
    "    \tСколько сообщений принять и закончить, как по концу окна; без него — без предела\n"
    "  -cpu-low float\n"
    "    \tПорог CPU-LOW: idle_cpu ниже него, % (default 5)\n"
    "  -durable string\n"
    "    \tПотребитель потока, с которым наблюдатель после перезапуска продолжает с последней "
    "судимой записи: ни одна не теряется и не судится дважды\n"
    "  -expect string\n"
    "    \tСценарий, который окно должно показать: normal | overload | cpu-low | fail-high | "
    "node-down | stale | chaos\n"
    "  -fail-high float\n"
    "    \tПорог FAIL-HIGH: call_failure_rate не ниже него, % (default 10)\n"
    "  -fail-on list\n"
    "    \tУсловия через запятую (например DOWN,STALE,MISSING): поднятое в окне даёт статус 3\n"
    "  -for duration\n"
    "    \tСколько наблюдать; без него — до SIGINT или SIGTERM\n"
    "  -from string\n"
    "    \tНачало окна в потоке: время RFC 3339, сколько назад (5m) или start; окно судится по "
    "времени записи в поток, прошлое окно — сразу, без ожидания\n"
    "  -give-up duration\n"
    "    \tСколько ждать сервер NATS с начала: без соединения столько — конец со статусом 1; "
    "без него — до конца окна\n"
    "  -listen string\n"
    "    \tАдрес host:port, [v6]:port или :port для /metrics в формате Prometheus; без него не "
    "слушает\n"
    "  -max-nodes int\n"
    "    \tСколько нод отслеживать; записи новых сверх того только считаются (default 10000)\n"
    "  -nats string\n"
    "    \tNATS URL (default \"nats://127.0.0.1:4222\")\n"
    "  -nodes list\n"
    "    \tНоды, которые должны быть видны, через запятую, или @файл с ними по одной на строку; "
    "без записи в пределах порога STALE — MISSING\n"
    "  -once\n"
    "    \tОдин снимок всех нод строкой JSON после первой секунды (или в конце -for) и конец "
    "со статусом окна; итог — в стандартный поток ошибок\n"
    "  -records string\n"
    "    \tКакие сообщения пишет -view records: all | broken (нарушившие контракт) "
    "(default \"all\")\n"
    "  -snapshot duration\n"
    "    \tКак часто -view json пишет снимок всех нод; без него — один раз, после первой "
    "секунды\n"
    "  -stale duration\n"
    "    \tПорог STALE; без него — 3 × медианный интервал ноды, не меньше 1s\n"
    "  -stream string\n"
    "    \tПоток JetStream, хранящий тему: берётся или создаётся; с ним флот переживает "
    "перезапуск\n"
    "  -stream-max-age duration\n"
    "    \tСколько создаваемый поток хранит запись (default 24h0m0s)\n"
    "  -stream-max-bytes int\n"
    "    \tСколько байт создаваемый поток хранит, самые старые записи уходят первыми "
    "(default 1073741824)\n"
    "  -stream-replicas int\n"
    "    \tСколько серверов кластера хранят копию создаваемого потока, до 5 (default 1)\n"
    "  -subject string\n"
    "    \tТема подписки (default \"korvo.metrics.>\")\n"
    "  -version\n"
    "    \tВерсия emulator-watch\n"
    "  -view string\n"
    "    \tВид: auto | table | lines | json | records; auto — table на терминале, иначе "
    "lines; records — каждое сообщение строкой JSON (default \"auto\")\n";

TEST(ReadWatchOptions, DefaultsAreThoseOfTheUsageText) {
  OptionsOutcome o = read({});
  // An assertion and not an expectation, because the lines below dereference the optional, which
  // is undefined when it is empty.
  ASSERT_TRUE(o.options);
  EXPECT_EQ(o.options->natsURL, "nats://127.0.0.1:4222");
  EXPECT_EQ(o.options->subject, "korvo.metrics.>");
  EXPECT_EQ(o.options->stale, 0);
  EXPECT_EQ(o.options->window, 0);
  EXPECT_EQ(o.options->expect, "");
  EXPECT_EQ(o.options->view, View::kAuto);
  // These two come from the defaults of Thresholds, not from options.h, and have to agree with the
  // "(default 5)" and "(default 10)" of kUsage.
  EXPECT_EQ(o.options->limits.cpuLow, 5);
  EXPECT_EQ(o.options->limits.failHigh, 10);
  EXPECT_TRUE(o.options->nodes.empty());
  EXPECT_TRUE(o.options->failOn.empty());
  EXPECT_EQ(o.options->maxNodes, 10000u);
  EXPECT_EQ(o.options->listen, "");

  // Help gives no options, like a mistake, but status 0 and a text that starts with the usage
  // itself, with no error line before it.
  OptionsOutcome help = read({"-h"});
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.text, kUsage);
}

TEST(ReadWatchOptions, ReadsEveryOption) {
  // Mixes the accepted spellings: one dash or two, and the value as the next argument or after an
  // equals sign. The comma in the -nats value stays in it, since that option is a plain string and
  // not a list.
  OptionsOutcome o =
      read({"-nats", "tls://a,b", "--subject=korvo.metrics.pbx-03", "-stale", "2s", "-for", "1m",
            "-expect", "stale", "-view", "json", "-cpu-low", "7.5", "-fail-high=25"});
  ASSERT_TRUE(o.options) << o.text;
  EXPECT_EQ(o.options->natsURL, "tls://a,b");
  EXPECT_EQ(o.options->subject, "korvo.metrics.pbx-03");
  EXPECT_EQ(o.options->stale, 2 * kSecond);
  EXPECT_EQ(o.options->window, kMinute);
  EXPECT_EQ(o.options->expect, "stale");
  EXPECT_EQ(o.options->view, View::kJSON);
  EXPECT_EQ(o.options->limits.cpuLow, 7.5);
  EXPECT_EQ(o.options->limits.failHigh, 25);

  // The second -nodes adds to the first and does not replace it. The empty item between the two
  // commas yields no id; nodeIDMistake would accept an empty one, so the list has to drop it
  // before the taker is called.
  OptionsOutcome more = read({"-nodes", "pbx-01,,pbx-09", "-fail-on", "DOWN,MISSING", "-max-nodes",
                              "500", "-listen", "[::1]:9464", "-nodes", "pbx-10"});
  ASSERT_TRUE(more.options) << more.text;
  EXPECT_EQ(more.options->nodes, (std::vector<std::string>{"pbx-01", "pbx-09", "pbx-10"}));
  // Comparing whole sets shows that the named conditions were added and no others.
  ConditionSet failOn;
  failOn.add(Condition::kDown);
  failOn.add(Condition::kMissing);
  EXPECT_EQ(more.options->failOn, failOn);
  EXPECT_EQ(more.options->maxNodes, 500u);
  EXPECT_EQ(more.options->listen, "[::1]:9464");
  // The first element spells out std::pair so that the element type of the list can be deduced;
  // the bare braces after it are then converted to that type.
  for (auto [name, view] : {std::pair{"auto", View::kAuto},
                            {"table", View::kTable},
                            {"lines", View::kLines},
                            {"json", View::kJSON},
                            {"records", View::kRecords}}) {
    EXPECT_EQ(read({"-view", name}).options->view, view);
  }
  // The first outcome was read without -records, -version, -count or -snapshot, so it serves here
  // to show what each holds when it is not given.
  EXPECT_EQ(o.options->records, RecordsShown::kAll);
  EXPECT_EQ(read({"-records", "broken"}).options->records, RecordsShown::kBroken);
  EXPECT_FALSE(o.options->version);
  EXPECT_TRUE(read({"-version"}).options->version);
  EXPECT_EQ(o.options->count, 0);
  EXPECT_EQ(read({"-count", "25"}).options->count, 25);
  EXPECT_EQ(o.options->snapshot, 0);
  EXPECT_EQ(read({"-snapshot", "2s"}).options->snapshot, 2 * kSecond);
  // Wildcards that must pass: * as a whole token in the middle, > as the last token, both in one
  // subject, and > alone, where the only token is also the last.
  for (std::string_view subject : {">", "korvo.*.x", "korvo.metrics.pbx-01", "a.*.>"}) {
    ASSERT_TRUE(read({"-subject", subject}).options) << subject;
  }
  // The 15 characters are the name and the blank after it. The version behind them comes from
  // EMULATOR_VERSION and changes between builds, so it is not compared.
  EXPECT_EQ(versionText().substr(0, 15), "emulator-watch ");
}

TEST(ReadWatchOptions, MistakesGiveTheErrorLineTheUsageAndStatusTwo) {
  struct Case {
    std::vector<std::string_view> args;
    // The error line alone; the check below adds the newline and the usage text.
    std::string line;
  };
  // For a list the quoted value is the whole argument, while the reason names the item at fault:
  // "DOWN,stale" is quoted in full and only "stale" is called unknown. For -count, 0 is read as a
  // number and refused for its range, while -3 and 10k are not read as numbers at all. A "5m" for
  // -from is well formed and fails only for want of -stream. After "--" nothing is an option any
  // more, so "-for" is reported as a stray word.
  const Case cases[] = {
      {{"-view", "top"},
       "invalid value \"top\" for flag -view: должно быть auto, table, lines, json или records"},
      {{"-records", "some"},
       "invalid value \"some\" for flag -records: должно быть all или broken"},
      {{"-expect", "Normal"}, "invalid value \"Normal\" for flag -expect: неизвестный сценарий"},
      {{"-for", "-1s"}, "invalid value \"-1s\" for flag -for: must not be negative"},
      // A bare number is told to need its unit; other slips are not.
      {{"-stale", "5"},
       "invalid value \"5\" for flag -stale: parse error: нужна единица, например 5s или 500ms"},
      {{"-for", "1.5"},
       "invalid value \"1.5\" for flag -for: parse error: нужна единица, например 5s или 500ms"},
      {{"-snapshot", "5"},
       "invalid value \"5\" for flag -snapshot: parse error: нужна единица, например 5s или "
       "500ms"},
      {{"-for", "5 s"}, "invalid value \"5 s\" for flag -for: parse error"},
      {{"-subject", "foo bar"}, "invalid value \"foo bar\" for flag -subject: пробел в теме"},
      {{"-subject", ""}, "invalid value \"\" for flag -subject: пустая тема"},
      {{"-subject", "korvo..metrics"},
       "invalid value \"korvo..metrics\" for flag -subject: пустое слово между точками"},
      {{"-subject", "korvo.metrics."},
       "invalid value \"korvo.metrics.\" for flag -subject: пустое слово между точками"},
      {{"-subject", "korvo.>.x"},
       "invalid value \"korvo.>.x\" for flag -subject: > бывает только последним словом"},
      {{"-subject", "korvo.metrics.pbx*"},
       "invalid value \"korvo.metrics.pbx*\" for flag -subject: * и > бывают только целым словом"},
      {{"-count", "0"}, "invalid value \"0\" for flag -count: must be greater than zero"},
      {{"-count", "-3"}, "invalid value \"-3\" for flag -count: parse error"},
      {{"-count", "10k"}, "invalid value \"10k\" for flag -count: parse error"},
      {{"-cpu-low", "101"}, "invalid value \"101\" for flag -cpu-low: must be between 0 and 100"},
      {{"-fail-high", "ten"}, "invalid value \"ten\" for flag -fail-high: parse error"},
      {{"-scenario", "normal"}, "flag provided but not defined: -scenario"},
      {{"-for"}, "flag needs an argument: -for"},
      {{"-nodes", "pbx-01,pbx.02"},
       "invalid value \"pbx-01,pbx.02\" for flag -nodes: id \"pbx.02\" не годится для темы"},
      {{"-nodes", "pbx-01,bad\xff"},
       "invalid value \"pbx-01,bad\\xff\" for flag -nodes: id \"bad\\xff\" не в UTF-8"},
      {{"-fail-on", "DOWN,stale"},
       "invalid value \"DOWN,stale\" for flag -fail-on: неизвестное условие \"stale\": DOWN, "
       "OVERLOAD, CPU-LOW, FAIL-HIGH, STALE, MISSING, SLOW"},
      {{"-max-nodes", "0"}, "invalid value \"0\" for flag -max-nodes: must be greater than zero"},
      {{"-max-nodes", "1e4"}, "invalid value \"1e4\" for flag -max-nodes: parse error"},
      // Judged as read: the first mistake is the one told, whatever follows.
      {{"-fail-on", "up", "-max-nodes", "0"},
       "invalid value \"up\" for flag -fail-on: неизвестное условие \"up\": DOWN, OVERLOAD, "
       "CPU-LOW, FAIL-HIGH, STALE, MISSING, SLOW"},
      {{"-nodes", "a.b", "-nodes"},
       "invalid value \"a.b\" for flag -nodes: id \"a.b\" не годится для темы"},
      {{"-nodes", "@/nonexistent/emulator-watch/nodes"},
       "invalid value \"@/nonexistent/emulator-watch/nodes\" for flag -nodes: "
       "/nonexistent/emulator-watch/nodes: нет такого файла"},
      {{"-nodes", "pbx-01,@"},
       "invalid value \"pbx-01,@\" for flag -nodes: нет имени файла после @"},
      {{"-listen", "9464"},
       "invalid value \"9464\" for flag -listen: должно быть host:port, [v6]:port или :port, "
       "например 127.0.0.1:9464"},
      {{"-listen", "[::1:9464"},
       "invalid value \"[::1:9464\" for flag -listen: должно быть host:port, [v6]:port или :port, "
       "например 127.0.0.1:9464"},
      {{"-stream", "KORVO", "-from", "yesterday"},
       "invalid value \"yesterday\" for flag -from: должно быть время RFC 3339 "
       "(2027-01-03T19:00:00Z), сколько назад (5m) или start"},
      {{"-stream", "KORVO", "-from", "2027-01-03T19:00:00"},
       "invalid value \"2027-01-03T19:00:00\" for flag -from: должно быть время RFC 3339 "
       "(2027-01-03T19:00:00Z), сколько назад (5m) или start"},
      {{"-from", "5m"},
       "invalid value \"5m\" for flag -from: окно из прошлого читается из потока: задайте и "
       "-stream"},
      {{"-durable", "WATCH"},
       "invalid value \"WATCH\" for flag -durable: потребитель читает поток: задайте и -stream"},
      {{"-stream", "KORVO", "-durable", "on.call"},
       "invalid value \"on.call\" for flag -durable: в имени потребителя не бывает . * > / и \\"},
      {{"-stream", "KORVO", "-durable", "WATCH", "-from", "start"},
       "invalid value \"start\" for flag -from: с -durable окно продолжается с последней судимой "
       "записи, -from не нужен"},
      // A blank where a comma belongs: the second id is a stray word, and
      // the options after it are not dropped unseen.
      {{"-nodes", "pbx-01", "pbx-02", "-fail-on", "DOWN", "-for", "3s"},
       "лишнее слово \"pbx-02\": не опция и не значение опции"},
      {{"-for", "3s", "normal"}, "лишнее слово \"normal\": не опция и не значение опции"},
      {{"--", "-for", "3s"}, "лишнее слово \"-for\": не опция и не значение опции"},
  };
  for (const Case& c : cases) {
    OptionsOutcome o = read(c.args);
    EXPECT_FALSE(o.options) << c.line;
    // The number is written out, so a change of the value of kExitUsage, which scripts see as the
    // exit status, fails here.
    EXPECT_EQ(o.exitStatus, 2) << c.line;
    // The whole text is compared, so a second error line, a missing usage text or a usage text
    // given twice would fail as well.
    EXPECT_EQ(o.text, c.line + "\n" + kUsage);
  }
}

// A -nodes file is read with the options: its ids join those of the
// command line in the order given, and a file refused is an option error.
TEST(ReadWatchOptions, NodesFromAFileAddUpWithTheCommandLinesAndTheirMistakesAreOptionErrors) {
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                              ("watch-options-test-" + std::to_string(getpid()));
  // A directory that already exists is no error, and the streams below truncate what they open, so
  // files left by an earlier run do no harm.
  std::filesystem::create_directories(dir);
  std::string fleet = dir / "fleet", bad = dir / "bad", empty = dir / "empty";
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the options are read. The last line ends with CR LF and the others with LF, to show
  // that one file may mix them.
  std::ofstream(fleet) << "# the fleet\npbx-02\npbx-03 # spare\r\n";
  std::ofstream(bad) << "pbx-04\n\npbx 05\n";
  std::ofstream(empty) << "# filled in later\n";

  std::string fromFile = "@" + fleet;
  std::string inList = "--nodes=pbx-10,@" + fleet;
  // Takes the file in both ways it can be given: as the only item of a -nodes, and after an id in
  // a comma-separated list.
  OptionsOutcome o = read({"-nodes", "pbx-01", "-nodes", fromFile, inList});
  ASSERT_TRUE(o.options) << o.text;
  // The order is that of the arguments: pbx-01, the two ids of the file, then pbx-10 and the same
  // two again. Nothing here removes repeats, so six ids come out of four different ones.
  EXPECT_EQ(o.options->nodes,
            (std::vector<std::string>{"pbx-01", "pbx-02", "pbx-03", "pbx-10", "pbx-02", "pbx-03"}));

  struct Case {
    std::string value;
    std::string reason;
  };
  // Each reason starts with the path without its @, since readNodeListFile names the file it
  // opened. In the last case pbx-01 has already been taken when the directory is refused, and
  // still no options are returned.
  const Case cases[] = {
      {"@" + bad, bad + ":3: id \"pbx 05\" не годится для темы"},
      {"@" + empty, empty + ": ни одного id"},
      {"pbx-01,@" + dir.string(), dir.string() + ": это каталог, а не файл"},
  };
  for (const Case& c : cases) {
    // The valid -for after the bad list does not save the call: one refused item is enough for the
    // whole command line to be refused.
    OptionsOutcome refused = read({"-nodes", c.value, "-for", "3s"});
    EXPECT_FALSE(refused.options) << c.value;
    EXPECT_EQ(refused.exitStatus, 2) << c.value;
    // The value is put between the quotes as it is, so this holds only while the temporary
    // directory's path has no character that quoteText would escape.
    EXPECT_EQ(refused.text,
              "invalid value \"" + c.value + "\" for flag -nodes: " + c.reason + "\n" + kUsage);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace emu

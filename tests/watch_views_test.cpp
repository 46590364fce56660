// emulator-watch's views as a person and a script meet them: the table in a
// real terminal at 80×24 and 200×50, marked rows with and without colour,
// the fall-back without a terminal that can show it, the clock each view
// stamps its lines with, and standard output closed under a running watch.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/emulator.h"
#include "tests/support/fleet.h"
#include "tests/support/nats_server.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"
#include "tests/support/watcher.h"

namespace emu::testing {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Display columns of a line of UTF-8 text.
std::size_t columnsOf(const std::string& line) {
  std::size_t n = 0;
  for (unsigned char c : line) n += (c & 0xc0) != 0x80;
  return n;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A directory of the test's own for the files a shell command writes.
class Scratch {
 public:
  Scratch()
      : dir_(std::filesystem::temp_directory_path() /
             ("emulator-watch-views-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// Waits until the screen shows pbx-03's row flagged OVERLOAD; gives the
// screen last seen.
std::string waitForOverloadRow(Tmux& tmux, bool attributes) {
  std::string shown;
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    shown = tmux.screen();
    for (const std::string& line : linesOf(shown)) {
      if (line.starts_with("pbx-03 ") && line.find("OVERLOAD") != std::string::npos) {
        return attributes ? tmux.screenWithAttributes() : shown;
      }
    }
  }
  return shown;
}

// The attributes a screen with attributes gives the line holding `at`
// before that point: where a marked row's escape codes stand.
std::string lineBefore(const std::string& screen, std::size_t at) {
  std::size_t start = screen.rfind('\n', at) + 1;  // npos + 1 is the first line
  return screen.substr(start, at - start);
}

// The parameters of the escape sequences that set attributes (ESC [ ... m)
// in a line: 1 bold, 7 reverse video, 31 red. Read from the sequences alone,
// so that the row's own text ("31ms" of an age) is never taken for one.
std::set<int> attributeCodes(const std::string& line) {
  std::set<int> codes;
  for (std::size_t at = line.find("\x1b["); at != std::string::npos;
       at = line.find("\x1b[", at + 1)) {
    std::size_t end = line.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || line[end] != 'm') continue;
    std::istringstream params(line.substr(at + 2, end - at - 2));
    for (std::string code; std::getline(params, code, ';');) {
      codes.insert(code.empty() ? 0 : std::stoi(code));
    }
  }
  return codes;
}

struct Size {
  int columns;
  int rows;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.columns << "x" << s.rows; }

class WatchTable : public ::testing::TestWithParam<Size> {};

TEST_P(WatchTable, ShowsTheConditionEarlyOnAMarkedRowWithinTheWidth) {
  const Size& size = GetParam();
  NatsServer server;
  auto emulator =
      startEmulator({"-scenario", "overload", "-nats", server.url(), "-interval", "200ms"});
  Tmux tmux;
  ASSERT_TRUE(tmux.start(
      "env LANG=C.UTF-8 TERM=screen " + std::string(WATCH_BINARY) + " -nats " + server.url(),
      size.columns, size.rows));
  std::string shown = waitForOverloadRow(tmux, false);
  std::vector<std::string> lines = linesOf(shown);
  ASSERT_GE(lines.size(), 6u) << shown;
  EXPECT_EQ(lines[0].find("подключено  "), 0u) << shown;
  EXPECT_NE(lines[0].find("  emulator-watch  korvo.metrics.>  nats://127.0.0.1:"),
            std::string::npos)
      << shown;
  EXPECT_EQ(lines[1].find("записей/с "), 0u) << shown;
  EXPECT_NE(lines[1].find("  3 ноды  "), std::string::npos) << shown;
  EXPECT_EQ(lines[2],
            "нода    условия      статус  вызовы   idle%  load  fail%  возраст  зап/с  наруш.")
      << shown;
  // The worst node first, its condition in the second column.
  EXPECT_EQ(lines[3].substr(0, 16), "pbx-03  OVERLOAD") << shown;
  for (const std::string& line : lines) {
    EXPECT_LE(columnsOf(line), static_cast<std::size_t>(size.columns)) << line;
  }

  // The whole row is marked: bold and red from its first column on.
  std::string attributed = waitForOverloadRow(tmux, true);
  std::size_t row = attributed.find("pbx-03  OVERLOAD");
  ASSERT_NE(row, std::string::npos) << attributed;
  std::string before = lineBefore(attributed, row);
  EXPECT_TRUE(attributeCodes(before).contains(1)) << before;
  EXPECT_TRUE(attributeCodes(before).contains(31)) << before;
  std::size_t healthy = attributed.find("pbx-01 ");
  ASSERT_NE(healthy, std::string::npos) << attributed;
  std::string okBefore = lineBefore(attributed, healthy);
  EXPECT_FALSE(attributeCodes(okBefore).contains(31)) << "an ok node is not marked: " << okBefore;
  EXPECT_FALSE(attributeCodes(okBefore).contains(1)) << "an ok node is not marked: " << okBefore;

  emulator->signal(SIGINT);
  emulator->wait(10s);
}

INSTANTIATE_TEST_SUITE_P(AtTheSizesOfTerminals, WatchTable,
                         ::testing::Values(Size{80, 24}, Size{200, 50}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.columns) + "x" +
                                  std::to_string(info.param.rows);
                         });

// The columns hold still from frame to frame: twenty frames of a fleet
// whose calls are one digit, then twenty of the same fleet at 250/250, at
// 80 columns, and the title line of every frame is the same. The node
// column is sized from every id known, so a long id scrolled off the
// screen keeps its width too.
TEST(WatchTable, ColumnsHoldStillFrameToFrameWhateverTheValuesShown) {
  NatsServer server;
  Tmux tmux;
  ASSERT_TRUE(tmux.start(
      "env LANG=C.UTF-8 TERM=screen " + std::string(WATCH_BINARY) + " -nats " + server.url(), 80,
      24));
  std::vector<std::string> titles;
  auto takeFrames = [&](std::int64_t calls) {
    std::vector<nodeMetric> nodes = soundFleet("pbx-", 3);
    for (nodeMetric& m : nodes) m.ActiveCalls = calls;
    Fleet fleet(server.url(), nodes, 200ms);
    std::string last;
    for (int frame = 0; frame < 20; ++frame) {
      std::string shown;
      // A frame whose rows show this fleet's calls, unlike the last one.
      ASSERT_TRUE(waitUntil(
          [&] {
            shown = tmux.screen();
            return shown != last &&
                   shown.find(" " + std::to_string(calls) + "/250 ") != std::string::npos;
          },
          10s))
          << shown;
      last = shown;
      std::vector<std::string> lines = linesOf(shown);
      ASSERT_GE(lines.size(), 3u) << shown;
      titles.push_back(lines[2]);
    }
  };
  takeFrames(5);
  takeFrames(250);
  ASSERT_EQ(titles.size(), 40u);
  for (const std::string& title : titles) EXPECT_EQ(title, titles.front());
}

TEST(WatchTable, WithNoColorTheRowIsMarkedByAttributesAlone) {
  NatsServer server;
  auto emulator =
      startEmulator({"-scenario", "overload", "-nats", server.url(), "-interval", "200ms"});
  Tmux tmux;
  ASSERT_TRUE(tmux.start("env LANG=C.UTF-8 TERM=screen NO_COLOR=1 " + std::string(WATCH_BINARY) +
                             " -nats " + server.url(),
                         80, 24));
  std::string attributed = waitForOverloadRow(tmux, true);
  std::size_t row = attributed.find("pbx-03  OVERLOAD");
  ASSERT_NE(row, std::string::npos) << attributed;
  std::string line = attributed.substr(attributed.rfind('\n', row) + 1);
  line = line.substr(0, line.find('\n'));
  EXPECT_TRUE(attributeCodes(line).contains(7)) << line;    // reverse video
  EXPECT_FALSE(attributeCodes(line).contains(31)) << line;  // no red
  emulator->signal(SIGINT);
  emulator->wait(10s);
}

struct NoTerminal {
  std::string env;   // what the command line sets or unsets
  std::string view;  // -view
  // 3 for the lines view: nothing publishes, and a window without a single
  // record fails; 1 when the table is refused before any connection.
  int status;
  std::string note;  // on standard error
  bool linesView;    // the summary of the lines view reached the terminal
};

void PrintTo(const NoTerminal& c, std::ostream* os) { *os << c.env << " -view " << c.view; }

class WatchWithoutTerminal : public ::testing::TestWithParam<NoTerminal> {};

TEST_P(WatchWithoutTerminal, AutoFallsBackToTheLinesWithOneNoteAndTableRefuses) {
  const NoTerminal& c = GetParam();
  NatsServer server;
  Scratch scratch;
  Tmux tmux;
  std::string command = "env " + c.env + " LANG=C.UTF-8 " + std::string(WATCH_BINARY) + " -nats " +
                        server.url() + " -view " + c.view + " -for 1s 2>" +
                        (scratch / "err").string() + "; echo $? >" + (scratch / "status").string() +
                        "; sleep 30";
  ASSERT_TRUE(tmux.start("sh -c '" + command + "'", 80, 24));
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (fileText(scratch / "status").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(fileText(scratch / "status").empty()) << tmux.screen();
  EXPECT_EQ(std::stoi(fileText(scratch / "status")), c.status);
  std::vector<std::string> err = linesOf(fileText(scratch / "err"));
  EXPECT_EQ(countContaining(err, "нет терминала"), 1u) << fileText(scratch / "err");
  EXPECT_EQ(countContaining(err, c.note), 1u) << fileText(scratch / "err");
  std::string shown = tmux.screen();
  EXPECT_EQ(shown.find("итог за ") != std::string::npos, c.linesView) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    TermUnsetOrDumb, WatchWithoutTerminal,
    ::testing::Values(
        NoTerminal{"-u TERM", "auto", 3,
                   "[emulator-watch] нет терминала для -view table (TERM=), вид lines", true},
        NoTerminal{"TERM=dumb", "auto", 3,
                   "[emulator-watch] нет терминала для -view table (TERM=dumb), вид lines", true},
        NoTerminal{"TERM=no-such-terminal", "auto", 3,
                   "нет терминала для -view table (TERM=no-such-terminal), вид lines", true},
        NoTerminal{"TERM=dumb", "table", 1,
                   "[emulator-watch] нет терминала для -view table (TERM=dumb)", false}),
    [](const ::testing::TestParamInfo<NoTerminal>& info) {
      std::string name = info.param.env + "_" + info.param.view;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The watcher in a time zone 10 h east of UTC: the json view stamps every
// object, the summary's too, in UTC with milliseconds, while the lines
// view keeps the emulator's local date and time.
TEST(WatchTimes, JsonIsInUtcWithMillisecondsAndTheLinesInLocalTime) {
  struct Case {
    const char* view;
    const char* format;  // what sscanf reads off the start of each line, to its %n
    bool millis;         // the format reads milliseconds after the seconds
    int length;          // of the stamp the format matches
    long offset;         // of the stamp from UTC, in seconds
  };
  const Case cases[] = {
      {"json", "{\"time\":\"%4d-%2d-%2dT%2d:%2d:%2d.%3dZ\"%n", true, 34, 0},
      {"lines", "%4d/%2d/%2d %2d:%2d:%2d %n", false, 20, 10 * 3600},
  };
  NatsServer server;
  auto emulator =
      startEmulator({"-scenario", "overload", "-nats", server.url(), "-interval", "200ms"});
  for (const Case& c : cases) {
    ChildProcess shell({"/bin/sh", "-c",
                        "TZ=XYZ-10 " + std::string(WATCH_BINARY) + " -nats " + server.url() +
                            " -view " + c.view + " -for 2s"});
    std::optional<ExitStatus> status = shell.wait(15s);
    ASSERT_TRUE(status && status->exited) << c.view;
    std::time_t now = std::time(nullptr);
    std::vector<std::string> stamped;
    for (const std::string& line : linesOf(shell.stdoutText())) {
      if (!c.millis && !hasLogStamp(line)) continue;  // the summary's lines
      stamped.push_back(line);
    }
    // OVERLOAD raised, and in json the summary.
    ASSERT_GE(stamped.size(), c.millis ? 2u : 1u) << shell.stdoutText();
    for (const std::string& line : stamped) {
      std::tm t{};
      int millis = 0;
      int end = 0;  // stays 0 unless the whole format matched
      if (c.millis) {
        std::sscanf(line.c_str(), c.format, &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &t.tm_sec, &millis, &end);
      } else {
        std::sscanf(line.c_str(), c.format, &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &t.tm_sec, &end);
      }
      ASSERT_EQ(end, c.length) << line;
      t.tm_year -= 1900;
      t.tm_mon -= 1;
      long off = static_cast<long>(timegm(&t) - now) - c.offset;
      EXPECT_LE(std::labs(off), 30) << c.view << ": " << line;
    }
  }
  emulator->signal(SIGINT);
  emulator->wait(10s);
}

// The watcher with its standard output into a pipe whose reader is gone at
// once, on a steady stream that raises nothing: a view with nothing to
// write still ends promptly, with the summary on standard error.
TEST(WatchClosedOutput, EndsTheWatchPromptlyWithTheSummaryOnStandardError) {
  NatsServer server;
  auto emulator =
      startEmulator({"-scenario", "normal", "-nats", server.url(), "-interval", "200ms"});
  for (std::string view : {"json", "lines"}) {
    ChildProcess shell(
        {"/bin/sh", "-c",
         std::string(WATCH_BINARY) + " -nats " + server.url() + " -view " + view + " | true"});
    std::optional<ExitStatus> status = shell.wait(10s);
    ASSERT_TRUE(status && status->exited) << view << ": still running";
    EXPECT_EQ(status->code, 0) << view;
    EXPECT_NE(shell.stderrText().find("итог за "), std::string::npos) << shell.stderrText();
  }
  emulator->signal(SIGINT);
  emulator->wait(10s);
}

}  // namespace
}  // namespace emu::testing

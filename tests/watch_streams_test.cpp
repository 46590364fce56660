// emulator-watch and its standard streams as a shell can leave them: closed
// at the start, or a pipe whose reader has stopped reading.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/emulator.h"
#include "tests/support/nats_server.h"
#include "tests/support/watcher.h"

namespace emu::testing {
namespace {

using namespace std::chrono_literals;

// The watcher started by a shell that first applies `redirection` to its
// standard output, as `emulator-watch ... >&-` or `... | sleep 600` would.
std::unique_ptr<ChildProcess> startWatcherWithStdout(const std::string& redirection,
                                                     std::vector<std::string> args) {
  std::vector<std::string> argv = {"/bin/bash", "-c", "exec \"$0\" \"$@\" " + redirection,
                                   WATCH_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(std::move(argv));
}

// A FIFO opened for reading and writing by the watcher itself: it has a
// reader, so writes are taken until the pipe is full, and then nobody reads.
class UnreadPipe {
 public:
  UnreadPipe() {
    char dir[] = "/tmp/watch-stdout-XXXXXX";
    dir_ = mkdtemp(dir);
    path_ = dir_ + "/out";
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  ~UnreadPipe() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string redirection() const { return "1<>" + path_; }

 private:
  std::string dir_;
  std::string path_;
};

TEST(WatchStreams, AClosedStandardOutputNeverReachesTheServer) {
  NatsServer server;
  auto emulator =
      startEmulator({"-scenario", "overload", "-nats", server.url(), "-interval", "100ms"});
  auto watcher = startWatcherWithStdout(
      ">&-", {"-nats", server.url(), "-view", "lines", "-for", "3s", "-fail-on", "OVERLOAD"});
  std::optional<ExitStatus> status = watcher->wait(20s);
  ASSERT_TRUE(status && status->exited) << watcher->stderrText();
  // Its lines and summary went nowhere (standard output was the socket's
  // fd before, and the server closed the connection on the first line it
  // could not parse), and the connection stayed up: OVERLOAD fails the
  // window by -fail-on.
  EXPECT_EQ(status->code, 3) << watcher->stderrText();
  for (const char* fault : {"Unknown Protocol Operation", "соединение потеряно"}) {
    EXPECT_EQ(watcher->stderrText().find(fault), std::string::npos) << watcher->stderrText();
  }
}

// The records view writes every message; with nobody reading, the pipe
// fills within the first second of a fast emulator.
TEST(WatchStreams, AnUnreadStandardOutputHoldsNeitherAStopNorTheWindowsEnd) {
  NatsServer server;
  auto emulator = startEmulator({"-nats", server.url(), "-interval", "1ms"});
  struct Case {
    std::string view;
    std::vector<std::string> extra;
    int stopSignal;  // 0: the window's end
  };
  const Case cases[] = {
      {"records", {}, SIGTERM},
      {"records", {}, SIGINT},
      {"records", {"-for", "2s"}, 0},
  };
  for (const Case& c : cases) {
    UnreadPipe out;
    std::vector<std::string> args = {"-nats", server.url(), "-view", c.view};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto watcher = startWatcherWithStdout(out.redirection(), args);
    ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
    std::this_thread::sleep_for(2500ms);
    auto stopped = std::chrono::steady_clock::now();
    if (c.stopSignal != 0) watcher->signal(c.stopSignal);
    std::optional<ExitStatus> status = watcher->wait(10s);
    auto took = std::chrono::steady_clock::now() - stopped;
    ASSERT_TRUE(status) << c.view << " " << c.stopSignal << ": still running 10 s later";
    EXPECT_LT(took, 3s) << c.view << " " << c.stopSignal;
    EXPECT_NE(watcher->stderrText().find("строк вывода отброшено, стандартный вывод не читали: "),
              std::string::npos)
        << watcher->stderrText();
  }
}

}  // namespace
}  // namespace emu::testing

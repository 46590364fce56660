#include "lib/logger.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/stopsignals.h"

namespace emu {
namespace {

std::tm at(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(LogLine, StampsDateAndTimeAndEndsWithOneNewline) {
  struct Case {
    std::tm when;
    std::string_view message;
    std::string_view want;
  };
  const Case cases[] = {
      {at(2026, 1, 2, 3, 4, 5), "[emulator] остановлен",
       "2026/01/02 03:04:05 [emulator] остановлен\n"},
      {at(2026, 12, 31, 23, 59, 59), "done\n", "2026/12/31 23:59:59 done\n"},
      {at(999, 1, 1, 0, 0, 0), "", "0999/01/01 00:00:00 \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatLogLine(c.when, c.message), c.want);
}

TEST(LogLine, StampOfEachSecondIsItsOwnLocalTime) {
  // Repeats, a step back and a jump of half a year (across a change of
  // daylight saving time where the local zone has one) must each give the
  // stamp of their own second.
  const std::time_t start = 1767225600;
  const std::time_t times[] = {start,      start,
                               start + 1,  start + 1,
                               start,      start + 86400 * 182,
                               start + 59, start + 86400 * 182 + 1};
  for (std::time_t t : times) {
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(std::string(logStampAt(t)) + "\n", formatLogLine(local, "")) << t;
  }
}

// Standard error replaced, for the life of the object, by a socket that
// keeps the bounds of each write: every write is one packet, read back as
// one element.
class CapturedStderr {
 public:
  CapturedStderr() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    reader_ = pair[0];
    saved_ = dup(STDERR_FILENO);
    dup2(pair[1], STDERR_FILENO);
    close(pair[1]);
    fcntl(reader_, F_SETFL, O_NONBLOCK);
  }
  ~CapturedStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(reader_);
  }

  // The writes made since the last call, oldest first.
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    std::string buf(1 << 16, '\0');
    for (;;) {
      ssize_t n = read(reader_, buf.data(), buf.size());
      if (n <= 0) return out;
      out.emplace_back(buf.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  int reader_ = -1;
  int saved_ = -1;
};

// The messages of the log lines in `text`, without their stamps.
std::vector<std::string> messagesOf(const std::string& text) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a line cut short: " << text.substr(start);
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    EXPECT_GT(line.size(), 20u) << line;
    messages.push_back(line.substr(std::min<std::size_t>(20, line.size())));
    start = end + 1;
  }
  return messages;
}

TEST(LogBatch, WritesItsLinesTogetherWhenItEnds) {
  CapturedStderr err;
  logLine("before");
  EXPECT_EQ(err.writes().size(), 1u) << "a line outside a batch is written at once";
  {
    LogBatch batch;
    logLine("one");
    logLine("two\n");
    logLine("three");
    EXPECT_TRUE(err.writes().empty()) << "lines were written before the batch ended";
  }
  std::vector<std::string> writes = err.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messagesOf(writes[0]), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(LogBatch, NestedBatchesWriteOnceTheOutermostEnds) {
  CapturedStderr err;
  {
    LogBatch outer;
    logLine("a");
    {
      LogBatch inner;
      logLine("b");
    }
    EXPECT_TRUE(err.writes().empty());
    logLine("c");
  }
  std::vector<std::string> writes = err.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messagesOf(writes[0]), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LogBatch, WriteSendsWhatIsGatheredAndTheBatchGoesOn) {
  CapturedStderr err;
  {
    LogBatch outer;
    logLine("a");
    {
      LogBatch inner;
      logLine("b");
      inner.write();
      EXPECT_TRUE(err.writes().empty()) << "an inner batch wrote the outer one's lines";
    }
    outer.write();
    std::vector<std::string> writes = err.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(messagesOf(writes[0]), (std::vector<std::string>{"a", "b"}));
    outer.write();  // nothing gathered: no empty write
    logLine("c");
    EXPECT_TRUE(err.writes().empty()) << "a line after write() went out before the batch ended";
  }
  std::vector<std::string> writes = err.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messagesOf(writes[0]), std::vector<std::string>{"c"});
}

TEST(LogBatch, TextWrittenAsItStandsComesAfterTheLinesBeforeIt) {
  CapturedStderr err;
  {
    LogBatch batch;
    logLine("first");
    writeStderr("nats: raw text\n");
    logLine("last");
  }
  std::vector<std::string> writes = err.writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(messagesOf(writes[0]), std::vector<std::string>{"first"});
  EXPECT_EQ(writes[1], "nats: raw text\n");
  EXPECT_EQ(messagesOf(writes[2]), std::vector<std::string>{"last"});
}

// Past PIPE_BUF a pipe may split a write and let another thread's line into
// it, so a large batch goes out in writes below that size, each of whole
// lines; a single line longer than that still goes out whole.
TEST(LogBatch, SplitsAtLineBoundsBelowPipeBuf) {
  const std::vector<std::size_t> lengths = {60, 300, 1200, 1500, 900, 2 * PIPE_BUF, 700};
  CapturedStderr err;
  std::vector<std::string> logged;
  {
    LogBatch batch;
    for (int round = 0; round < 6; ++round) {
      for (std::size_t length : lengths) {
        std::string message = std::to_string(round) + ":" + std::string(length, 'x');
        logLine(message);
        logged.push_back(message);
      }
    }
  }
  std::vector<std::string> all;
  std::vector<std::string> writes = err.writes();
  EXPECT_LT(writes.size(), logged.size()) << "the lines were not gathered";
  for (const std::string& w : writes) {
    std::vector<std::string> messages = messagesOf(w);
    ASSERT_FALSE(messages.empty());
    if (messages.size() > 1) {
      EXPECT_LE(w.size(), static_cast<std::size_t>(PIPE_BUF));
    }
    all.insert(all.end(), messages.begin(), messages.end());
  }
  EXPECT_EQ(all, logged);
}

TEST(LogBatch, GathersPastPipeBufOnlyWhereNoWriteIsSplit) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int socketFds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socketFds), 0);
  char path[] = "/tmp/logger_test.XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  struct Case {
    const char* what;
    int fd;
    bool pipeSized;
  };
  const Case cases[] = {
      {"pipe", pipeFds[1], true}, {"socket", socketFds[0], true}, {"closed fd", 1000, true},
      {"file", file, false},      {"/dev/null", null, false},
  };
  for (const Case& c : cases) {
    std::size_t limit = logBatchLimit(c.fd);
    if (c.pipeSized) {
      EXPECT_EQ(limit, static_cast<std::size_t>(PIPE_BUF)) << c.what;
    } else {
      EXPECT_GT(limit, static_cast<std::size_t>(PIPE_BUF)) << c.what;
    }
  }
  for (int fd : {pipeFds[0], pipeFds[1], socketFds[0], socketFds[1], file, null}) close(fd);
}

// A batch bigger than any limit, to a file: every line whole, in order, once.
TEST(LogBatch, LinesGatheredForAFileArriveWholeAndInOrder) {
  char path[] = "/tmp/logger_test.XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  std::vector<std::string> logged;
  {
    LogBatch batch;
    for (int i = 0; i < 3000; ++i) {
      std::string message = std::to_string(i) + ":" +
                            std::string(static_cast<std::size_t>(i % 97), 'y');
      logLine(message);
      logged.push_back(message);
    }
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text(static_cast<std::size_t>(lseek(file, 0, SEEK_END)), '\0');
  ASSERT_EQ(pread(file, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  close(file);
  EXPECT_EQ(messagesOf(text), logged);
}

}  // namespace
}  // namespace emu

namespace emu {
namespace {

// After a stop, a blocked standard error holds a line only for the grace;
// past it, a line that standard error takes at once is still written, as a
// close that took its time has its last word. The stop is forgotten after,
// so that no later test finds one.
TEST(LogLine, PastTheStopGraceALineStandardErrorTakesIsStillWritten) {
  registerStopSignals();
  forgetStops();
  CapturedStderr err;
  raise(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  logLine("after the grace");
  std::vector<std::string> writes = err.writes();
  forgetStops();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messagesOf(writes[0]), std::vector<std::string>{"after the grace"});
}

TEST(AbortOnFaultDeathTest, NamesTheCallAndTheSystemsReason) {
  EXPECT_DEATH(
      {
        errno = EBADF;
        abortOnFault("poll");
      },
      "^внутренняя ошибка: poll: Bad file descriptor\n$");
}

}  // namespace
}  // namespace emu

#include "lib/logger.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/exit_status.h"
#include "lib/stopsignals.h"
#include "lib/ticker.h"

namespace emu {

namespace {

// "YYYY/MM/DD HH:MM:SS " for years up to 9999.
constexpr std::size_t kStampLength = 20;

struct Stamp {
  char text[32];
  std::size_t length = 0;

  std::string_view view() const { return {text, length}; }
};

Stamp formatStamp(const std::tm& local) {
  Stamp stamp;
  int n = std::snprintf(stamp.text, sizeof stamp.text, "%04d/%02d/%02d %02d:%02d:%02d ",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
  // snprintf counts what it would have written; only absurd years reach the end.
  stamp.length = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof stamp.text - 1) : 0;
  return stamp;
}

// A line ends in exactly one newline: the message's own, or one added.
void endMessage(std::string& text, std::size_t messageAt) {
  if (text.size() == messageAt || text.back() != '\n') text += '\n';
}

void appendMessage(std::string& line, std::string_view message) {
  std::size_t messageAt = line.size();
  line.append(message);
  endMessage(line, messageAt);
}

// localtime_r and the formatting of the stamp cost more than the rest of a
// line, and every line of one second carries the same stamp. The process
// never changes its time zone (and localtime_r reads it only once), so the
// stamp of a second stays right for the whole second. Each thread keeps its
// own, so lines need no lock whichever thread logs them.
class StampOfTheSecond {
 public:
  std::string_view at(std::time_t now) {
    if (now != second_) {
      std::tm local{};
      localtime_r(&now, &local);
      stamp_ = formatStamp(local);
      second_ = now;
    }
    return stamp_.view();
  }

 private:
  std::time_t second_ = std::numeric_limits<std::time_t>::min();
  Stamp stamp_;
};

// Once a stop has been asked for, a blocked standard error may hold the
// process only this long from the signal on: a reader that stopped reading
// must not keep the run from ending. Past it, a line is still written when
// standard error takes it at once (a close that took its time reports how
// it ended). Before the stop, writes wait as long as it takes, so lines are
// never dropped while the run goes on.
constexpr Duration kStderrGraceAfterStop = 500 * kMillisecond;

// Whether standard error takes a write before the grace after the stop
// ends, or at once once it has ended.
bool stderrWritableInGrace(Duration stopAt) {
  Duration left = std::max<Duration>(stopAt + kStderrGraceAfterStop - monotonicNow(), 0);
  pollfd out{STDERR_FILENO, POLLOUT, 0};
  int ms = static_cast<int>((left + kMillisecond - 1) / kMillisecond);
  return ::poll(&out, 1, ms) > 0 && (out.revents & POLLOUT) != 0;
}

// A short write only happens on a full pipe or a signal; finish the text
// rather than lose its tail.
void writeAll(std::string_view text) {
  while (!text.empty()) {
    Duration stopAt = firstStopAt();
    if (stopAt != 0 && !stderrWritableInGrace(stopAt)) return;
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What a thread keeps for its log lines. Both buffers stay from line to
// line: once grown, logging allocates nothing.
struct ThreadLog {
  std::string line;      // the line being written, outside a batch
  std::string gathered;  // the lines of the open batch not yet written
  int batchDepth = 0;
  std::size_t batchLimit = PIPE_BUF;  // logBatchLimit() of the outermost batch
  std::size_t lineAt = 0;             // where the line begun starts in its buffer
  std::size_t messageAt = 0;          // and where its message starts

  void writeGathered() {
    writeAll(gathered);
    gathered.clear();
  }
  std::string& lineBuffer() { return batchDepth > 0 ? gathered : line; }
};

ThreadLog& threadLog() {
  thread_local ThreadLog log;
  return log;
}

}  // namespace

std::string formatLogLine(const std::tm& local, std::string_view message) {
  std::string line;
  line.reserve(kStampLength + message.size() + 1);
  line.append(formatStamp(local).view());
  appendMessage(line, message);
  return line;
}

void writeStderr(std::string_view text) {
  ThreadLog& log = threadLog();
  if (!log.gathered.empty()) log.writeGathered();
  writeAll(text);
}

std::string_view logStampAt(std::time_t now) {
  thread_local StampOfTheSecond stamps;
  return stamps.at(now);
}

void logLine(std::string_view message) {
  beginLogLine().append(message);
  endLogLine();
}

std::string& beginLogLine() {
  ThreadLog& log = threadLog();
  std::string& text = log.lineBuffer();
  if (log.batchDepth == 0) text.clear();
  log.lineAt = text.size();
  text.append(logStampAt(std::time(nullptr)));
  log.messageAt = text.size();
  return text;
}

// In a batch the line is gathered behind the lines before it; when it takes
// them past the batch's limit, those go out first on their own.
void endLogLine() {
  ThreadLog& log = threadLog();
  std::string& text = log.lineBuffer();
  endMessage(text, log.messageAt);
  if (log.batchDepth == 0) {
    writeAll(text);
    return;
  }
  if (log.lineAt > 0 && text.size() > log.batchLimit) {
    writeAll(std::string_view(text).substr(0, log.lineAt));
    text.erase(0, log.lineAt);
  }
}

void abortOnFault(std::string_view what) {
  int reason = errno;
  std::string text = "внутренняя ошибка: ";
  text += what;
  text += ": ";
  text += std::strerror(reason);
  text += '\n';
  writeAll(text);
  std::abort();
}

void logFatal(std::string_view message) {
  ThreadLog& log = threadLog();
  logLine(message);
  if (!log.gathered.empty()) log.writeGathered();
  std::_Exit(kExitFailure);
}

std::size_t logBatchLimit(int fd) {
  constexpr std::size_t kUnsplitWriteLimit = 64 * 1024;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return PIPE_BUF;
  return kUnsplitWriteLimit;
}

// Standard error is looked at once a batch, not once a line: a run loop's
// batch lasts the whole run.
LogBatch::LogBatch() {
  ThreadLog& log = threadLog();
  if (log.batchDepth++ == 0) log.batchLimit = logBatchLimit(STDERR_FILENO);
}

LogBatch::~LogBatch() {
  ThreadLog& log = threadLog();
  if (--log.batchDepth == 0 && !log.gathered.empty()) log.writeGathered();
}

void LogBatch::write() {
  ThreadLog& log = threadLog();
  if (log.batchDepth == 1 && !log.gathered.empty()) log.writeGathered();
}

}  // namespace emu

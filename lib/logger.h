// The process-wide log on standard error. Every line is
// "YYYY/MM/DD HH:MM:SS message\n" in local time and reaches the stream whole,
// in a write of its own or with the other lines of a LogBatch, so lines from
// several threads never interleave.

#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace emu {

// The line for `message` stamped with `local`, ending in exactly one newline.
std::string formatLogLine(const std::tm& local, std::string_view message);

// The stamp "YYYY/MM/DD HH:MM:SS " that logLine puts on a line logged at
// `now`. Each thread keeps the stamp of the last second it logged in and
// formats a new one only when the second changes.
std::string_view logStampAt(std::time_t now);

void logLine(std::string_view message);

// logLine for a message written in place: beginLogLine() returns the text
// to append the message to (where the line is gathered, after its stamp),
// and endLogLine() logs it as logLine would have. Nothing else may log on
// the thread between the two.
std::string& beginLogLine();
void endLogLine();

// Logs the line and ends the process with kExitFailure at once: no
// destructors, no orderly close of anything still open.
[[noreturn]] void logFatal(std::string_view message);

// A programming fault: a call that cannot fail while the program is right
// has failed. Writes "внутренняя ошибка: <what>: <the system's reason>" to
// standard error as it stands and aborts, leaving a core to read.
[[noreturn]] void abortOnFault(std::string_view what);

// Writes text to standard error as it stands, in one write: for the lines
// that carry no date (usage text, option errors, the client's error line).
// Lines a LogBatch of this thread gathered are written first.
void writeStderr(std::string_view text);

// While it lives, the lines this thread logs are gathered and written
// together: by write(), when the batch ends, and before then whenever the
// next line would take the gathered text past logBatchLimit(), so that on a
// pipe every write stays one that the pipe takes whole and a line of another
// thread never lands inside it. A run loop keeps one open over its passes and writes it each
// time it is about to sleep: while passes follow each other with no sleep
// between, a write carries the lines of many, and no line waits past the
// loop's next sleep. Batches of one thread may nest; the outermost one
// writes.
// What a LogBatch gathers at most before it writes, for standard error open
// on `fd`: PIPE_BUF on a pipe or a socket, which may split a larger write
// and let another writer's text into it. Anything else (a file, a
// terminal, /dev/null) the kernel writes in one piece at any size, and a
// file takes a few large writes in much less time than many small ones, so
// there a batch gathers up to 64 KiB.
std::size_t logBatchLimit(int fd);

class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // Writes what is gathered now, when this is the outermost batch.
  void write();
};

}  // namespace emu

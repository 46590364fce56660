// Standard output of the line views (lines, json, records), which its reader
// may stop reading at any time: a pager left open, a script that stopped
// reading but keeps the pipe. The watcher is never held by it: each write
// waits for room only until its deadline or a stop signal, and what does not
// fit by then is dropped, whole lines where it can, and counted, so that the
// summary can say how much was lost.

#pragma once

#include <cstdint>
#include <string_view>

#include "lib/duration.h"

namespace emu {

class LineOutput {
 public:
  enum class Result {
    kWritten,  // all of it
    kDropped,  // the reader did not take it in time: the rest was dropped
    kGone,     // the reader has gone (a closed pipe): nothing more can go
  };

  // `stopFd` turns readable while a stop waits (stopsignals.h), -1 for none.
  LineOutput(int fd, int stopFd);

  // Writes `text`, lines ending in '\n', waiting for room until the
  // monotonic instant `deadline` at most (none once it is past).
  Result write(std::string_view text, Duration deadline);

  // Lines dropped so far.
  std::int64_t droppedLines() const { return droppedLines_; }

 private:
  bool waitForRoom(Duration deadline);

  int fd_;
  int stopFd_;
  std::int64_t droppedLines_ = 0;
};

// The length of the next write of `text`: at most PIPE_BUF, which a pipe
// with room takes whole without blocking, and ending at a line's end when
// one falls within that.
std::size_t nextSliceLength(std::string_view text);

}  // namespace emu

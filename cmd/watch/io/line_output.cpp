/*
 * Sends text in slices, polling for room before each one, so that a blocking pipe whose reader has
 * stalled cannot hold the caller inside a write.
 */
#include "cmd/watch/io/line_output.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/ticker.h"

namespace emu {

std::size_t nextSliceLength(std::string_view text) {
  if (text.size() <= PIPE_BUF) return text.size();
  // The search starts at PIPE_BUF - 1 so that the slice, newline included, still fits in PIPE_BUF.
  std::size_t lastEnd = text.rfind('\n', PIPE_BUF - 1);
  return lastEnd == std::string_view::npos ? PIPE_BUF : lastEnd + 1;
}

LineOutput::LineOutput(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

LineOutput::Result LineOutput::write(std::string_view text, Duration deadline) {
  while (!text.empty()) {
    if (!waitForRoom(deadline)) {
      // Counts only what is left: a line cut by an earlier slice counts here, as its newline was
      // never sent.
      droppedLines_ += std::count(text.begin(), text.end(), '\n');
      return Result::kDropped;
    }
    ssize_t n = ::write(fd_, text.data(), nextSliceLength(text));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Result::kGone;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return Result::kWritten;
}

// Room, or an error the write will report, before the deadline; a stop
// ends the wait, since nothing may hold the watcher once one is asked for.
bool LineOutput::waitForRoom(Duration deadline) {
  for (;;) {
    Duration left = std::max<Duration>(0, deadline - monotonicNow());
    // Rounded up, so that a last fraction of a millisecond waits 1 ms instead of giving up early.
    int ms = static_cast<int>(std::min<Duration>((left + kMillisecond - 1) / kMillisecond, 60'000));
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    int ready = ::poll(fds, stopFd_ >= 0 ? 2 : 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
    if ((fds[1].revents & POLLIN) != 0) return false;
  }
}

}  // namespace emu

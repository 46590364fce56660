// Stamps the emulator's log as it comes out of a pipe: for every line that
// holds PATTERN, prints "k stamp_ns" with k counting those lines from 0. The
// stamp is taken when the read that brought the line returns, a few
// microseconds after the emulator's write.
//
// usage: bench_line_stamps PATTERN < pipe

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/clock.h"

namespace {

// Takes the complete lines out of `pending`, stamping those that match.
void stampLines(std::string& pending, std::string_view pattern, std::int64_t now,
                std::vector<std::int64_t>& stamps) {
  std::size_t start = 0;
  for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(pending.data() + start, end - start);
    if (line.find(pattern) != std::string_view::npos) stamps.push_back(now);
  }
  pending.erase(0, start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATTERN < pipe\n", argv[0]);
    return 2;
  }
  std::string_view pattern = argv[1];
  std::vector<std::int64_t> stamps;
  stamps.reserve(1 << 20);
  std::string pending;
  char buf[65536];
  for (ssize_t n; (n = read(STDIN_FILENO, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::int64_t now = bench::monotonicNanos();
    pending.append(buf, static_cast<std::size_t>(n));
    stampLines(pending, pattern, now, stamps);
  }
  for (std::size_t k = 0; k < stamps.size(); ++k) std::printf("%zu %" PRId64 "\n", k, stamps[k]);
  return 0;
}

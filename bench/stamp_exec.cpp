// Writes the moment it starts to FILE and becomes the given program, so the
// bench can tell how long the program takes from its start to its first
// record, with the stamp and the process being the same pid.
//
// usage: bench_stamp_exec FILE PROGRAM [ARGS...]

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "bench/clock.h"

int main(int argc, char** argv) {
  std::int64_t start = bench::monotonicNanos();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fprintf(out, "%" PRId64 "\n", start) < 0 || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  execv(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}

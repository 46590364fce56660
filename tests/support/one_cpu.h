// Keeps the calling thread, and the processes and threads it starts, on the
// one CPU it runs on, for as long as it lives: a race between two
// processes' steps is likeliest there, since neither runs while the other
// has the CPU. The thread's earlier CPUs are given back at the end.

#pragma once

#include <sched.h>

namespace emu::testing {

class OnOneCPU {
 public:
  OnOneCPU();
  ~OnOneCPU();
  OnOneCPU(const OnOneCPU&) = delete;
  OnOneCPU& operator=(const OnOneCPU&) = delete;

 private:
  cpu_set_t before_;
};

}  // namespace emu::testing

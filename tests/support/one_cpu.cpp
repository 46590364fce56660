/*
 * Pins the calling thread to its current CPU in the constructor and restores the saved mask in the
 * destructor, which must therefore run on the same thread.
 */
#include "tests/support/one_cpu.h"

#include <stdexcept>

namespace emu::testing {

OnOneCPU::OnOneCPU() {
  CPU_ZERO(&before_);
  if (sched_getaffinity(0, sizeof before_, &before_) != 0) throw std::runtime_error("getaffinity");
  int cpu = sched_getcpu();
  if (cpu < 0) throw std::runtime_error("sched_getcpu");
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("setaffinity");
}

OnOneCPU::~OnOneCPU() { sched_setaffinity(0, sizeof before_, &before_); }

}  // namespace emu::testing

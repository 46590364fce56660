// What /proc tells about a running process: its memory figures, its threads
// and which of them could take a stop signal.

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace emu::testing {

// A "<field>: <n> kB" figure of /proc/<pid>/status, such as VmRSS; -1 when
// it is not there.
long long statusKiB(pid_t pid, const std::string& field);

std::size_t threadCount(pid_t pid);

// Whether every thread of the process has stopped (state "T" in /proc): a
// stop signal is in effect only from then on.
bool allThreadsStopped(pid_t pid);

// The CPU time the process has used so far, all its threads together.
std::chrono::milliseconds cpuTime(pid_t pid);

// The threads of a process other than its first that do not block both
// stop signals: such a thread could take one, and the blocking call it is in
// would end early.
std::vector<std::string> threadsOpenToStopSignals(pid_t pid);

}  // namespace emu::testing

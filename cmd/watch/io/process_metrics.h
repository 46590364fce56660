// The watcher's own process figures under the names Prometheus's client
// libraries give them (process_cpu_seconds_total and the rest), read from
// /proc/self, so that a watcher's health is read as any exporter's is. Only
// the process's own files are read, never a system-wide one such as
// /proc/stat: a service whose unit says ProcSubset=pid sees no other, and
// the figures must not vanish there. The parsing is apart from the reading,
// for the tests; the figures themselves (ProcessMetrics) are kept with the
// rest of a scrape's (metrics.h).

#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "cmd/watch/core/metrics.h"

namespace emu {

// The clock and memory units /proc/self/stat counts in, and the boot time
// its start time is counted from.
struct ProcUnits {
  double ticksPerSecond = 100;
  double pageBytes = 4096;
  double bootTime = 0;  // Unix time, whole seconds (bootTimeOf)
};

// The boot time, Unix time in whole seconds: the wall clock less the time
// since boot (CLOCK_BOOTTIME, suspends included, the clock /proc/self/stat's
// start time is counted on), rounded down as the kernel rounds the btime of
// /proc/stat. Whole seconds, since the two clocks are read one after the
// other and their difference moves by the time between the reads: rounded,
// it is the same at every scrape, as process_start_time_seconds must be: a
// change of it reads as a restart.
double bootTimeOf(const timespec& wall, const timespec& sinceBoot);
// The same of the two clocks read now.
double bootTimeNow();

// The figures /proc/self/stat's one line gives (all but the descriptors);
// false when it is not of that form.
bool parseProcStat(std::string_view stat, const ProcUnits& units, ProcessMetrics& out);
// The soft limit of "Max open files" in /proc/self/limits' text; none when
// it is unlimited or not there.
std::optional<double> parseMaxOpenFiles(std::string_view limits);

// Everything, read now; none when /proc/self cannot be read.
std::optional<ProcessMetrics> readProcessMetrics();

}  // namespace emu

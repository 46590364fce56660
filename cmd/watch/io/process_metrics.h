// The watcher's own process figures under the names Prometheus's client
// libraries give them (process_cpu_seconds_total and the rest), read from
// /proc/self, so that a watcher's health is read as any exporter's is. The
// parsing is apart from the reading, for the tests; the figures themselves
// (ProcessMetrics) are kept with the rest of a scrape's (metrics.h).

#pragma once

#include <optional>
#include <string_view>

#include "cmd/watch/core/metrics.h"

namespace emu {

// The clock and memory units /proc/self/stat counts in, and the boot time
// its start time is counted from.
struct ProcUnits {
  double ticksPerSecond = 100;
  double pageBytes = 4096;
  double bootTime = 0;  // Unix time, seconds (btime of /proc/stat)
};

// The figures /proc/self/stat's one line gives (all but the descriptors);
// false when it is not of that form.
bool parseProcStat(std::string_view stat, const ProcUnits& units, ProcessMetrics& out);
// btime of /proc/stat's text; none when it has none.
std::optional<double> parseBootTime(std::string_view procStat);
// The soft limit of "Max open files" in /proc/self/limits' text; none when
// it is unlimited or not there.
std::optional<double> parseMaxOpenFiles(std::string_view limits);

// Everything, read now; none when /proc/self cannot be read.
std::optional<ProcessMetrics> readProcessMetrics();

}  // namespace emu

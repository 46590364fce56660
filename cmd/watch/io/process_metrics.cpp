/*
 * Turns the text of /proc/self/stat and /proc/self/limits, a count of /proc/self/fd and two clock
 * readings into one ProcessMetrics. readProcessMetrics gathers the units first, since
 * parseProcStat needs them to turn ticks and pages into seconds and bytes, then adds the
 * descriptor figures. The parsers touch no file themselves: one that cannot be opened reaches them
 * as empty text, which they refuse.
 */
#include "cmd/watch/io/process_metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace emu {

namespace {

// The views point into `text` and copy nothing, so they hold only while its storage lives. Runs of
// blanks give no empty words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The whole word must be digits: "unlimited", "-1" or "12x" gives none, as does a value too large
// for the integer.
std::optional<double> number(std::string_view word) {
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return static_cast<double>(n);
}

std::string fileText(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entries of /proc/self/fd, the one that reads them included, as the
// client libraries count them.
std::optional<double> openFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

bool parseProcStat(std::string_view stat, const ProcUnits& units, ProcessMetrics& out) {
  // The command name in parentheses may hold spaces and parentheses of its
  // own: the fields start after the last ')'.
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return false;
  std::vector<std::string_view> fields = words(stat.substr(close + 1));
  // From the state (field 3) on: utime 14, stime 15, starttime 22, vsize
  // 23, rss 24.
  constexpr std::size_t kFirst = 3;
  auto field = [&](std::size_t n) -> std::optional<double> {
    // The state, field 3, is at index 0, so utime, field 14, is at index 11. An n below kFirst
    // would wrap the unsigned difference.
    if (n - kFirst >= fields.size()) return std::nullopt;
    return number(fields[n - kFirst]);
  };
  auto utime = field(14), stime = field(15), start = field(22), vsize = field(23), rss = field(24);
  // Checked before the first write, so that `out` stays as it was when the line is refused.
  if (!utime || !stime || !start || !vsize || !rss) return false;
  out.cpuSeconds = (*utime + *stime) / units.ticksPerSecond;
  out.startTime = units.bootTime + *start / units.ticksPerSecond;
  out.virtualBytes = *vsize;
  out.residentBytes = *rss * units.pageBytes;
  return true;
}

double bootTimeOf(const timespec& wall, const timespec& sinceBoot) {
  std::time_t seconds = wall.tv_sec - sinceBoot.tv_sec;
  // Borrows a second when the fraction would go below zero: 1767225720.3 less 120.5 is
  // 1767225599.8, which gives 1767225599.
  if (wall.tv_nsec < sinceBoot.tv_nsec) --seconds;
  return static_cast<double>(seconds);
}

double bootTimeNow() {
  timespec wall{}, sinceBoot{};
  clock_gettime(CLOCK_REALTIME, &wall);
  clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
  return bootTimeOf(wall, sinceBoot);
}

std::optional<double> parseMaxOpenFiles(std::string_view limits) {
  constexpr std::string_view kName = "Max open files";
  std::size_t at = limits.find(kName);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = limits.find('\n', at);
  // Without a newline the line runs to the end of the text. The soft limit is the first word after
  // the name.
  std::vector<std::string_view> values = words(limits.substr(
      at + kName.size(), end == std::string_view::npos ? end : end - at - kName.size()));
  if (values.empty()) return std::nullopt;
  return number(values[0]);
}

std::optional<ProcessMetrics> readProcessMetrics() {
  ProcUnits units;
  units.ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  units.pageBytes = static_cast<double>(sysconf(_SC_PAGESIZE));
  units.bootTime = bootTimeNow();
  ProcessMetrics m;
  if (!parseProcStat(fileText("/proc/self/stat"), units, m)) return std::nullopt;
  std::optional<double> fds = openFds();
  if (!fds) return std::nullopt;
  m.openFds = *fds;
  // Having no number here leaves only maxFds empty, where a failure above drops all the figures.
  m.maxFds = parseMaxOpenFiles(fileText("/proc/self/limits"));
  return m;
}

}  // namespace emu

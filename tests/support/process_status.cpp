/*
 * Reads the text files under /proc/<pid> and picks single figures out of them. Each call opens the
 * files anew, so an answer holds only for the moment of reading, and threads may come or go
 * meanwhile.
 */
#include "tests/support/process_status.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace emu::testing {

long long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon keeps a field from matching a longer name. From "VmRSS:   1234 kB" stoll skips the
    // blanks, stops at the unit and gives 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

bool allThreadsStopped(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return false;
  for (const auto& task : tasks) {
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // The name in parentheses may itself hold a ')', so the last one ends it; the state letter
    // stands two characters on. A thread that has just gone leaves the line empty, which counts as
    // not stopped.
    std::size_t end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') return false;
  }
  return true;
}

std::size_t threadCount(pid_t pid) {
  std::size_t n = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    n += entry.is_directory();
  }
  return n;
}

std::chrono::milliseconds cpuTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // utime and stime are the 14th and 15th fields; the name before them, in
  // parentheses, may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  // The text now begins at field 3, the state, hence the count from 3.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stoll(field);
  }
  // At 100 ticks a second, 250 ticks give 250 * 1000 / 100 = 2500 ms.
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

std::vector<std::string> threadsOpenToStopSignals(pid_t pid) {
  // Signal n is bit n - 1 of the mask: SIGINT (2) and SIGTERM (15) give 0x2 | 0x4000 = 0x4002.
  const unsigned long long stops = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  std::vector<std::string> open;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    if (task.path().filename() == std::to_string(pid)) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0 &&
          (std::stoull(line.substr(7), nullptr, 16) & stops) != stops) {
        open.push_back(task.path().filename().string());
      }
    }
  }
  return open;
}

}  // namespace emu::testing

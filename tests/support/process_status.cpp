#include "tests/support/process_status.h"

#include <signal.h>

#include <filesystem>
#include <fstream>

namespace emu::testing {

long long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

std::size_t threadCount(pid_t pid) {
  std::size_t n = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    n += entry.is_directory();
  }
  return n;
}

std::vector<std::string> threadsOpenToStopSignals(pid_t pid) {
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

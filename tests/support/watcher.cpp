/*
 * Starts the watcher as a child process and picks events out of its captured output by plain text
 * search, without parsing JSON.
 */
#include "tests/support/watcher.h"

#include <sstream>

namespace emu::testing {

std::unique_ptr<ChildProcess> startWatcher(std::vector<std::string> args) {
  args.insert(args.begin(), WATCH_BINARY);
  return std::make_unique<ChildProcess>(std::move(args));
}

bool waitSubscribed(const ChildProcess& watcher, std::chrono::milliseconds timeout) {
  return watcher.waitForLines("[emulator-watch] тема=", 1, timeout);
}

std::vector<std::string> jsonLinesOf(const ChildProcess& watcher, const std::string& event) {
  std::vector<std::string> found;
  std::istringstream out(watcher.stdoutText());
  // The match is exact text: a space after the colon would hide the event.
  std::string marker = "\"event\":\"" + event + "\"";
  for (std::string line; std::getline(out, line);) {
    if (line.starts_with('{') && line.find(marker) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string summaryOf(const ChildProcess& watcher) {
  std::vector<std::string> summaries = jsonLinesOf(watcher, "summary");
  // The last one wins if several were printed; back() needs a non-empty vector.
  return summaries.empty() ? std::string() : summaries.back();
}

}  // namespace emu::testing

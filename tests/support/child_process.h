// Runs a program as a child process the way a user would from a shell, with
// its standard output and standard error captured, and lets a test signal it
// and wait for it with a deadline.

#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace emu::testing {

using namespace std::chrono_literals;

struct ExitStatus {
  bool exited = false;  // ended by exit(): `code` holds the status
  int code = -1;
  bool signaled = false;  // ended by a signal: `signal` holds it
  int signal = 0;
};

class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const;

  // Waits for the child to end; nothing when the deadline passes first.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);

  std::string stdoutText() const;
  std::string stderrText() const;
  std::vector<std::string> stderrLines() const;  // complete lines, no newline

  // Waits until the captured standard error satisfies `ready`.
  bool waitForStderr(const std::function<bool(const std::string&)>& ready,
                     std::chrono::milliseconds timeout) const;
  // Waits until standard error holds `count` lines containing `needle`.
  bool waitForLines(const std::string& needle, std::size_t count,
                    std::chrono::milliseconds timeout) const;

 private:
  void readInto(int fd, std::string& sink);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::thread outReader_;
  std::thread errReader_;
};

// How many lines of `lines` contain `needle`.
std::size_t countContaining(const std::vector<std::string>& lines, const std::string& needle);

}  // namespace emu::testing

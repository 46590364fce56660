// Starts a program RUNS times and sends it SIGINT the moment its standard
// error shows the line a reader takes for "ready", then counts how each run
// ended: by its own exit (with the status), by the signal's default action,
// or not within 10 s (then killed). A program whose stop handler is in place
// by its ready line ends every run by its own exit.
//
// usage: bench_stop_on_ready RUNS MARKER PROGRAM [ARGS...]
// Pin it with taskset to make a race between the ready line and the
// handler as likely as one CPU makes it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kEndWithin = std::chrono::seconds(10);

enum class Outcome { kExited, kSignaled, kHung, kNeverReady };

struct Result {
  Outcome outcome;
  int detail = 0;  // the exit status or the signal
};

pid_t spawn(char** argv, int& errRead) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execv(argv[0], argv);
    _exit(127);
  }
  close(fds[1]);
  errRead = fds[0];
  return pid;
}

// Reads standard error until the marker has been seen and the pipe ends,
// signalling at the marker; false when the deadline came first.
bool signalAtMarker(pid_t pid, int errRead, std::string_view marker, bool& sawMarker) {
  std::string seen;
  Clock::time_point deadline = Clock::now() + kEndWithin;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd in{errRead, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(errRead, buf, sizeof buf);
    if (n <= 0) return true;
    if (sawMarker) continue;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find(marker) != std::string::npos) {
      kill(pid, SIGINT);
      sawMarker = true;
    }
  }
}

Result runOnce(char** argv, std::string_view marker) {
  int errRead = -1;
  pid_t pid = spawn(argv, errRead);
  bool sawMarker = false;
  bool ended = signalAtMarker(pid, errRead, marker, sawMarker);
  close(errRead);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ended) return {Outcome::kHung};
  if (!sawMarker) return {Outcome::kNeverReady};
  if (WIFSIGNALED(status)) return {Outcome::kSignaled, WTERMSIG(status)};
  return {Outcome::kExited, WEXITSTATUS(status)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s RUNS MARKER PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  long runs = std::strtol(argv[1], nullptr, 10);
  std::string_view marker = argv[2];
  std::map<int, long> exits;
  std::map<int, long> signals;
  long hung = 0;
  long neverReady = 0;
  for (long i = 0; i < runs; ++i) {
    Result r = runOnce(argv + 3, marker);
    switch (r.outcome) {
      case Outcome::kExited: ++exits[r.detail]; break;
      case Outcome::kSignaled: ++signals[r.detail]; break;
      case Outcome::kHung: ++hung; break;
      case Outcome::kNeverReady: ++neverReady; break;
    }
  }
  std::printf("runs %ld, SIGINT at the first line holding \"%s\"\n", runs, argv[2]);
  for (auto [code, n] : exits) std::printf("  ended by its own exit, status %d: %ld\n", code, n);
  for (auto [sig, n] : signals) std::printf("  ended by signal %d: %ld\n", sig, n);
  std::printf("  not ended within %lld s: %ld\n", static_cast<long long>(kEndWithin.count()), hung);
  std::printf("  ended or hung before that line: %ld\n", neverReady);
  return signals.empty() && hung == 0 && neverReady == 0 ? 0 : 1;
}

/*
 * Starts a program with its stdout and stderr piped back, collects both on two reader threads and
 * reaps the child for its exit status. The readers append under one mutex and notify a condition
 * variable, so a caller can block until expected stderr text appears while the child still runs. A
 * successful wait joins the readers, so the texts read after it are complete.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace emu::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // Built before the fork: the child of a process with threads may not
  // allocate, since another thread may have held the allocator's lock at
  // the fork (seen as a child that never reached exec, under ASan).
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The copies made by dup2 lack O_CLOEXEC, so they survive exec while the original pipe ends
    // close.
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // The test runner may ignore or block signals; the child starts clean,
    // as from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec, so the defaults are restored here.
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
    execv(args[0], args.data());
    // Reached only if execv failed; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent holds a write end, the readers never see end of file and joining them would
  // hang.
  close(outPipe[1]);
  close(errPipe[1]);
  outReader_ = std::thread([this, fd = outPipe[0]] { readInto(fd, out_); });
  errReader_ = std::thread([this, fd = errPipe[0]] { readInto(fd, err_); });
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(10s);
  }
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void ChildProcess::readInto(int fd, std::string& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mu_);
    sink.append(buf, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

void ChildProcess::signal(int sig) const {
  if (!status_) ::kill(pid_, sig);
}

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // The pid is already reaped and the readers joined, so a repeated call must return the stored
  // status.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      ExitStatus s;
      s.exited = WIFEXITED(raw);
      s.code = s.exited ? WEXITSTATUS(raw) : -1;
      s.signaled = WIFSIGNALED(raw);
      s.signal = s.signaled ? WTERMSIG(raw) : 0;
      status_ = s;
      // The pipes close with the child; finish reading what it wrote.
      outReader_.join();
      errReader_.join();
      return status_;
    }
    // On timeout the child keeps running and wait may be called again; even a zero timeout polls
    // once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::string ChildProcess::stdoutText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string ChildProcess::stderrText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

std::vector<std::string> ChildProcess::stderrLines() const {
  std::string text = stderrText();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text after the last newline is left out: "a\nb" yields only "a".
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

bool ChildProcess::waitForStderr(const std::function<bool(const std::string&)>& ready,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate runs with mu_ held, so it must not call stdoutText or stderrText, which lock it
  // again.
  return changed_.wait_for(lock, timeout, [&] { return ready(err_); });
}

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& needle) {
  std::size_t n = 0;
  for (const std::string& line : lines) n += line.find(needle) != std::string::npos;
  return n;
}

bool ChildProcess::waitForLines(const std::string& needle, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  return waitForStderr(
      [&](const std::string& text) {
        std::size_t n = 0;
        // Counts occurrences without overlap, not lines: a line holding the needle twice adds two.
        for (std::size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + needle.size())) {
          ++n;
        }
        return n >= count;
      },
      timeout);
}

}  // namespace emu::testing

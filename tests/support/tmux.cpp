#include "tests/support/tmux.h"

#include <unistd.h>

#include <atomic>

#include "tests/support/child_process.h"

namespace emu::testing {

namespace {

// A socket of its own for every terminal, not one per test process: tmux's
// kill-server returns before the server is gone, and a session started at
// once on the same socket reaches the server that is ending and fails
// ("server exited unexpectedly", about one start in five when tried).
std::string newSocketName() {
  static std::atomic<int> made{0};
  return "emulator-watch-test-" + std::to_string(getpid()) + "-" + std::to_string(made++);
}

}  // namespace

Tmux::Tmux() : socket_(newSocketName()) {}

Tmux::~Tmux() { run({"kill-server"}); }

bool Tmux::run(std::vector<std::string> args) {
  args.insert(args.begin(), {TMUX_BINARY, "-L", socket_});
  ChildProcess tmux(args);
  std::optional<ExitStatus> status = tmux.wait(10s);
  last_ = tmux.stdoutText();
  return status && status->exited && status->code == 0;
}

bool Tmux::start(const std::string& command, int columns, int rows) {
  return run({"new-session", "-d", "-s", "watch", "-x", std::to_string(columns), "-y",
              std::to_string(rows), command});
}

bool Tmux::keys(std::vector<std::string> keys, bool literal) {
  std::vector<std::string> args{"send-keys", "-t", "watch"};
  if (literal) args.push_back("-l");
  args.insert(args.end(), keys.begin(), keys.end());
  return run(args);
}

std::string Tmux::screen() {
  run({"capture-pane", "-p", "-t", "watch"});
  return last_;
}

std::string Tmux::screenWithAttributes() {
  run({"capture-pane", "-p", "-e", "-t", "watch"});
  return last_;
}

}  // namespace emu::testing

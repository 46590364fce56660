// A terminal for the tests: tmux on a socket of its own, so that nothing
// else on the machine sees it, with one session whose pane a test reads as
// a person sees it.

#pragma once

#include <string>
#include <vector>

namespace emu::testing {

class Tmux {
 public:
  Tmux();
  ~Tmux();  // ends the server and every session on its socket
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs tmux with `args` on the socket; true when it succeeded.
  bool run(std::vector<std::string> args);
  // Starts `command` (a shell command line) in a detached session "watch"
  // of `columns` × `rows`.
  bool start(const std::string& command, int columns, int rows);
  // Types `keys` into the pane, each as tmux's send-keys names it ("Down",
  // "NPage", "q", "C-c") or, with `literal`, as the text itself.
  bool keys(std::vector<std::string> keys, bool literal = false);
  // The pane's text, one line per row.
  std::string screen();
  // The same with the escape sequences of its colours and attributes.
  std::string screenWithAttributes();

 private:
  std::string socket_;
  std::string last_;
};

}  // namespace emu::testing

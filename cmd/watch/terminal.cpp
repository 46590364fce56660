/*
 * Checks standard output, TERM and the terminfo entry before any table is drawn, and reads the
 * environment for the colour choice.
 */
#include "cmd/watch/terminal.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>

namespace emu {

namespace {

std::string noTerminal(const char* term) {
  return std::string("нет терминала для -view table (TERM=") + (term ? term : "") + ")";
}

}  // namespace

bool tableTerminal(std::string& why) {
  const char* term = std::getenv("TERM");
  if (!isatty(STDOUT_FILENO) || term == nullptr || *term == '\0') {
    why = noTerminal(term);
    return false;
  }
  // Given somewhere to put the error, setupterm returns a failure instead of printing a message
  // and exiting.
  int error = 0;
  if (setupterm(term, STDOUT_FILENO, &error) != OK) {
    why = noTerminal(term);
    return false;
  }
  // A terminal that cannot put the cursor anywhere cannot redraw a table.
  char* move = tigetstr("cup");
  bool addressable = move != nullptr && move != reinterpret_cast<char*>(-1);
  // The capability string belongs to this entry, so it is judged before the entry is freed.
  del_curterm(cur_term);
  cur_term = nullptr;
  if (!addressable) why = noTerminal(term);
  return addressable;
}

bool colourAllowed() {
  const char* no = std::getenv("NO_COLOR");
  return no == nullptr || *no == '\0';
}

}  // namespace emu

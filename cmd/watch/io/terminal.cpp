/*
 * Asks isatty, TERM and terminfo whether a table can be drawn, and chooses a character type that
 * can carry UTF-8. The terminal check frees the terminfo entry it loaded, whereas the locale check
 * leaves its choice set for the whole process.
 */
#include "cmd/watch/io/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <term.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string_view>

namespace emu {

namespace {

std::string noTerminal(const char* term) {
  return std::string("нет терминала для -view table (TERM=") + (term ? term : "") + ")";
}

}  // namespace

bool tableTerminal(std::string& why) {
  const char* term = std::getenv("TERM");
  if (!isatty(STDOUT_FILENO)) {
    why = "стандартный вывод не терминал: -view table рисует только на терминале";
    return false;
  }
  if (term == nullptr || *term == '\0') {
    why = noTerminal(term);
    return false;
  }
  int error = 0;
  // With a null error pointer setupterm would print a message and end the process on an unknown
  // TERM.
  if (setupterm(term, STDOUT_FILENO, &error) != OK) {
    why = noTerminal(term);
    return false;
  }
  // A terminal that cannot put the cursor anywhere cannot redraw a table.
  char* move = tigetstr("cup");
  // tigetstr gives null for an absent capability and -1 for a name that is no string capability.
  bool addressable = move != nullptr && move != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  cur_term = nullptr;
  if (!addressable) why = noTerminal(term);
  return addressable;
}

bool screenCharacters(std::string& note, std::string& why) {
  const char* user = std::setlocale(LC_CTYPE, "");
  std::string userName = user != nullptr ? user : "C";
  if (user != nullptr && std::string_view(nl_langinfo(CODESET)) == "UTF-8") return true;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    // A failed setlocale changes nothing, so C is set explicitly before refusing.
    std::setlocale(LC_CTYPE, "C");
    why = "локаль " + userName + " не UTF-8, а C.UTF-8 нет: таблице нечем вывести текст";
    return false;
  }
  note = "локаль " + userName + " не UTF-8: таблица выводится в UTF-8 (C.UTF-8)";
  return true;
}

bool colourAllowed() {
  const char* no = std::getenv("NO_COLOR");
  return no == nullptr || *no == '\0';
}

}  // namespace emu

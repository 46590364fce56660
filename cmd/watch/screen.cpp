#include "cmd/watch/screen.h"

#include <curses.h>

#include <cstdlib>

#include "cmd/watch/terminal.h"

namespace emu {

namespace {

constexpr short kAlarmPair = 1;

}  // namespace

std::unique_ptr<Screen> Screen::open(std::string& error) {
  // The wide-character ncurses draws UTF-8 only under the user's character
  // type, which main() takes from the environment before any thread starts
  // (numbers are never formatted through the locale, so only that part).
  // newterm, unlike initscr, reports a terminal it cannot drive instead of
  // ending the process.
  SCREEN* terminal = newterm(nullptr, stdout, stdin);
  if (terminal == nullptr) {
    const char* term = std::getenv("TERM");
    error = std::string("нет терминала для -view table (TERM=") + (term ? term : "") + ")";
    return nullptr;
  }
  return std::unique_ptr<Screen>(new Screen(terminal));
}

Screen::Screen(SCREEN* terminal) : terminal_(terminal) {
  cbreak();
  noecho();
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  curs_set(0);
  colour_ = has_colors() && colourAllowed();
  if (colour_) {
    start_color();
    use_default_colors();
    init_pair(kAlarmPair, COLOR_RED, -1);
  }
}

Screen::~Screen() {
  endwin();
  delscreen(terminal_);
}

std::size_t Screen::rows() const { return static_cast<std::size_t>(LINES > 0 ? LINES : 0); }

std::size_t Screen::columns() const { return static_cast<std::size_t>(COLS > 0 ? COLS : 0); }

void Screen::draw(const std::vector<TableLine>& lines) {
  erase();
  attr_t alarm = A_BOLD | (colour_ ? COLOR_PAIR(kAlarmPair) : A_REVERSE);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    move(static_cast<int>(row), 0);
    for (const TableSegment& segment : lines[row]) {
      if (segment.alarm) attron(alarm);
      addstr(segment.text.c_str());
      if (segment.alarm) attroff(alarm);
    }
  }
  refresh();
}

bool Screen::quitPressed() {
  bool quit = false;
  for (int key = getch(); key != ERR; key = getch()) {
    if (key == 'q' || key == 'Q') quit = true;
  }
  return quit;
}

}  // namespace emu

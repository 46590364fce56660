#include "cmd/watch/io/screen.h"

#include <curses.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "cmd/watch/io/terminal.h"

namespace emu {

namespace {

constexpr short kAlarmPair = 1;
// Long enough for the bytes of an arrow's sequence to arrive together, short
// enough that Esc alone is taken at once (ncurses waits a second by default).
constexpr int kEscapeWaitMs = 25;

// ncurses' own handlers of a resize and of Ctrl+Z, kept to be called from
// ours: they leave errno changed, and a handler that does so spoils the
// errno of whatever call the signal interrupted.
struct sigaction resizeHandler;
struct sigaction suspendHandler;

void callKeepingErrno(const struct sigaction& handler, int signal) {
  int saved = errno;
  if (handler.sa_handler != SIG_DFL && handler.sa_handler != SIG_IGN) handler.sa_handler(signal);
  errno = saved;
}

void onResize(int signal) { callKeepingErrno(resizeHandler, signal); }
void onSuspend(int signal) { callKeepingErrno(suspendHandler, signal); }

// Wraps the handler newterm installed for `signal` in one that keeps errno.
void keepErrno(int signal, struct sigaction& theirs, void (*ours)(int)) {
  if (sigaction(signal, nullptr, &theirs) != 0) return;
  if ((theirs.sa_flags & SA_SIGINFO) != 0) return;
  if (theirs.sa_handler == SIG_DFL || theirs.sa_handler == SIG_IGN) return;
  struct sigaction wrapped = theirs;
  wrapped.sa_handler = ours;
  sigaction(signal, &wrapped, nullptr);
}

std::optional<TableKey> tableKey(int code) {
  using Kind = TableKey::Kind;
  switch (code) {
    case KEY_UP: return TableKey{Kind::kUp};
    case KEY_DOWN: return TableKey{Kind::kDown};
    case KEY_PPAGE: return TableKey{Kind::kPageUp};
    case KEY_NPAGE: return TableKey{Kind::kPageDown};
    case KEY_HOME: return TableKey{Kind::kHome};
    case KEY_END: return TableKey{Kind::kEnd};
    case KEY_ENTER:
    case '\n':
    case '\r': return TableKey{Kind::kEnter};
    case 27: return TableKey{Kind::kEscape};
    case KEY_BACKSPACE:
    case 127:
    case '\b': return TableKey{Kind::kBackspace};
    case KEY_F(1): return TableKey{Kind::kHelp};
    case KEY_F(4): return TableKey{Kind::kFilter};
    case KEY_F(10): return TableKey{Kind::kQuit};
    default: break;
  }
  if (code >= 0 && code <= 0xff) return TableKey{Kind::kText, static_cast<char>(code)};
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Screen> Screen::open(std::string& error) {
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
  keepErrno(SIGWINCH, resizeHandler, onResize);
  keepErrno(SIGTSTP, suspendHandler, onSuspend);
  cbreak();
  noecho();
  nodelay(stdscr, TRUE);
  set_escdelay(kEscapeWaitMs);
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
      attr_t marks = (segment.alarm ? alarm : A_NORMAL) | (segment.key ? A_REVERSE : A_NORMAL);
      if (marks != A_NORMAL) attron(marks);
      addstr(segment.text.c_str());
      if (marks != A_NORMAL) attroff(marks);
    }
  }
  refresh();
}

std::vector<TableKey> Screen::keys() {
  std::vector<TableKey> keys;
  for (int code = getch(); code != ERR; code = getch()) {
    if (std::optional<TableKey> key = tableKey(code)) keys.push_back(*key);
  }
  return keys;
}

}  // namespace emu

// The terminal the table view draws on, through ncurses: the whole screen
// taken over while the watch runs (and given back, as it was, at the end),
// what the table marks in bold red where the terminal has colours and
// NO_COLOR is unset or empty, else in bold reverse video; the keys' names
// in reverse video; keys read without waiting.

#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cmd/watch/text/table.h"

// ncurses' own handle of a terminal (its SCREEN).
struct screen;

namespace emu {

class Screen {
 public:
  // Takes over the terminal on standard output, as TERM describes it, under
  // the character type screenCharacters chose; null with the reason when
  // there is none to take.
  static std::unique_ptr<Screen> open(std::string& error);
  ~Screen();  // gives the terminal back
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  std::size_t rows() const;
  std::size_t columns() const;
  void draw(const std::vector<TableLine>& lines);
  // The keys pressed since the last look, as the table takes them (a resize
  // is taken meanwhile, other keys dropped).
  std::vector<TableKey> keys();

 private:
  explicit Screen(::screen* terminal);
  ::screen* terminal_;
  bool colour_ = false;
};

}  // namespace emu

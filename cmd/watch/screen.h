// The terminal the table view draws on, through ncurses: the whole screen
// taken over while the watch runs (and given back, as it was, at the end),
// the conditions in bold red where the terminal has colours, keys read
// without waiting.

#pragma once

#include <cstddef>
#include <vector>

#include "cmd/watch/table.h"

namespace emu {

class Screen {
 public:
  Screen();
  ~Screen();  // gives the terminal back
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  std::size_t rows() const;
  std::size_t columns() const;
  void draw(const std::vector<TableLine>& lines);
  // Whether q was pressed since the last look (a resize is taken meanwhile).
  bool quitPressed();
};

}  // namespace emu

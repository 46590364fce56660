#include "cmd/watch/table.h"

#include <algorithm>
#include <array>
#include <optional>

#include "cmd/watch/event_format.h"
#include "cmd/watch/plural.h"
#include "cmd/watch/table_layout.h"
#include "lib/utf8.h"
#include "lib/wire.h"

namespace emu {

namespace {

// The two header lines and the column titles.
constexpr std::size_t kHeaderLines = 3;
// The node column's share of the width, and the least it is given: a long
// id is cut rather than crowd out the values.
constexpr std::size_t kNameShare = 5;
constexpr std::size_t kNameFloor = 12;
constexpr std::size_t kColumnGap = 2;

enum Column : std::size_t {
  kNode,
  kConditions,
  kStatus,
  kCalls,
  kIdle,
  kLoad,
  kFail,
  kAge,
  kRate,
  kViolations,
  kColumnCount
};

struct ColumnTitle {
  std::string_view title;
  int keep;  // the columns kept longest as the width shrinks have the highest
};

constexpr std::array<ColumnTitle, kColumnCount> kColumns{{
    {"нода", kAlwaysKept},
    {"условия", kAlwaysKept},
    {"статус", 8},
    {"вызовы", 6},
    {"idle%", 4},
    {"load", 1},
    {"fail%", 5},
    {"возраст", 7},
    {"зап/с", 2},
    {"наруш.", 3},
}};

using Cells = std::array<std::string, kColumnCount>;

// Nodes forgotten to make room are told in the header for as long as the
// watch runs: the table has no lines of events to tell it in.
std::vector<TableLine> headerLines(const TableFigures& f, std::size_t nodes,
                                   std::int64_t forgotten) {
  // The connection's state first: during an outage it is the one clue,
  // and the end of a line is what a narrow screen cuts.
  TableLine first;
  first.push_back({std::string(linkStateText(f.link)), f.link != LinkState::kConnected});
  first.push_back({"  emulator-watch  " + f.subject + "  " + f.servers, false});
  if (!f.lastServerError.empty()) first.push_back({"  " + f.lastServerError, true});

  TableLine second;
  second.push_back({"записей/с " + fixedDecimals(f.recordsPerSecond, 0) + "  всего " +
                        std::to_string(f.records) + "  " +
                        countOf(static_cast<std::int64_t>(nodes), kNodeForms) + "  ",
                    false});
  second.push_back({"нарушений " + std::to_string(f.violations), f.violations > 0});
  second.push_back({"  ", false});
  second.push_back({"потеряно " + std::to_string(f.dropped), f.dropped > 0});
  if (forgotten > 0) second.push_back({"  забыто " + std::to_string(forgotten), true});
  return {first, second};
}

constexpr int kConditionWeight[kConditionCount] = {16, 4, 1, 2, 8, 32};  // in Condition order

int weightOf(Condition c) { return kConditionWeight[static_cast<std::size_t>(c)]; }

// The worst condition on, and "+N" for the others: the column keeps one
// width however many come and go.
std::string conditionsText(const NodeState& n) {
  std::optional<Condition> worst;
  int others = 0;
  for (Condition c : kAllConditions) {
    if (!n.tally(c).on) continue;
    if (worst && weightOf(c) < weightOf(*worst)) {
      ++others;
      continue;
    }
    if (worst) ++others;
    worst = c;
  }
  if (!worst) return "";
  std::string text(conditionName(*worst));
  if (others > 0) text += "+" + std::to_string(others);
  return text;
}

// The conditions column's width: its widest single condition with its
// "+N", or its title.
std::size_t conditionsWidth(std::string_view title) {
  std::size_t widest = displayWidth(title);
  for (Condition c : kAllConditions) {
    widest = std::max(widest, displayWidth(conditionName(c)) + 2);
  }
  return widest;
}

bool recentViolation(const NodeState& n, Duration now) {
  return n.lastViolation.kind != ViolationKind::kNone && now - n.lastViolation.at < kViolationHeld;
}

std::string rateText(const NodeState& n, Duration now) {
  if (n.records == 0) return "—";
  return fixedDecimals(n.gaps.arrivalRate(now - n.lastAt), 1);
}

Cells cellsOf(const NodeState& n, Duration now) {
  bool known = n.records > 0;
  const LastValues& m = n.last;
  return {
      printableName(n.id),
      conditionsText(n),
      known ? m.status : "—",
      known ? std::to_string(m.activeCalls) + "/" + std::to_string(m.maxCalls) : "—",
      known ? fixedDecimals(m.idleCPU, 0) : "—",
      known ? fixedDecimals(m.loadAvg, 2) : "—",
      known ? fixedDecimals(m.callFailureRate, 1) : "—",
      known ? shortDuration(now - n.lastAt) : "—",
      rateText(n, now),
      std::to_string(n.violations),
  };
}

// The line under a node whose records broke the contract.
TableLine violationLine(const NodeState& n, Duration now) {
  const LastViolation& v = n.lastViolation;
  std::string text = "  └ нарушение " + std::string(violationToken(v.kind)) + " " +
                     shortDuration(now - v.at) + " назад";
  if (v.inARow > 1) text += " (" + countOf(v.inARow, kTimeForms) + " подряд)";
  return {{text + ": " + withControlsEscaped(v.reason), true}};
}

// The cells of the shown columns, each padded to its width; the last
// column is not padded, so that a line ends where its text does.
std::string rowText(const Cells& cells, const std::array<std::size_t, kColumnCount>& widths,
                    const std::vector<bool>& shown) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (shown[i]) last = i;
  }
  std::string text;
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (!shown[i]) continue;
    if (i > 0) text.append(kColumnGap, ' ');
    text += i == last ? cells[i] : fitText(cells[i], widths[i]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The line cut to `columns` display columns in all.
TableLine cut(TableLine line, std::size_t columns) {
  TableLine out;
  std::size_t left = columns;
  for (TableSegment& s : line) {
    if (left == 0) break;
    std::size_t w = displayWidth(s.text);
    if (w > left) {
      s.text = fitText(s.text, left);
      w = left;
    }
    left -= w;
    out.push_back(std::move(s));
  }
  return out;
}

// The worst nodes first, as many as `room` lines take with their violation
// lines, and a line for the rest when not all fit.
std::vector<const NodeState*> nodesShown(const std::deque<NodeState>& nodes, Duration now,
                                         std::size_t room) {
  std::vector<const NodeState*> order;
  order.reserve(nodes.size());
  for (const NodeState& n : nodes) order.push_back(&n);
  auto worse = [now](const NodeState* a, const NodeState* b) {
    int sa = severity(*a, now), sb = severity(*b, now);
    return sa != sb ? sa > sb : a->id < b->id;
  };
  std::size_t sorted = std::min(room, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(sorted),
                    order.end(), worse);
  std::size_t needed = 0;
  for (const NodeState* n : order) needed += recentViolation(*n, now) ? 2 : 1;
  if (needed <= room) return order;
  std::size_t left = room > 0 ? room - 1 : 0;  // the last line counts the rest
  std::size_t shown = 0;
  for (; shown < sorted; ++shown) {
    std::size_t cost = recentViolation(*order[shown], now) ? 2 : 1;
    if (cost > left) break;
    left -= cost;
  }
  order.resize(shown);
  return order;
}

}  // namespace

int severity(const NodeState& n, Duration now) {
  int score = recentViolation(n, now) ? weightOf(Condition::kCPULow) : 0;
  for (Condition c : kAllConditions) {
    if (n.tally(c).on) score += weightOf(c);
  }
  return score * 2 + (n.violations > 0 ? 1 : 0);
}

std::vector<TableLine> buildTable(const NodeTracker& tracker, const TableFigures& figures,
                                  Duration now, std::size_t rows, std::size_t columns) {
  const std::deque<NodeState>& nodes = tracker.nodes();
  std::vector<TableLine> lines = headerLines(figures, nodes.size(), tracker.forgotten());
  std::size_t room = rows > kHeaderLines ? rows - kHeaderLines : 0;
  std::vector<const NodeState*> shownNodes = nodesShown(nodes, now, room);

  std::vector<Cells> cells;
  std::vector<std::string> ids;
  for (const NodeState* n : shownNodes) {
    cells.push_back(cellsOf(*n, now));
    ids.push_back(cells.back()[kNode]);
  }
  NameColumn names = cutNames(ids, std::max(kNameFloor, columns / kNameShare));
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i][kNode] = names.shown[i];

  std::array<std::size_t, kColumnCount> widths{};
  std::array<LayoutColumn, kColumnCount> layout{};
  Cells titles;
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    titles[c] = std::string(kColumns[c].title);
    widths[c] = c == kConditions ? conditionsWidth(titles[c]) : displayWidth(titles[c]);
    for (const Cells& row : cells) widths[c] = std::max(widths[c], displayWidth(row[c]));
    layout[c] = {widths[c], kColumns[c].keep};
  }
  std::vector<bool> shown = columnsShown(layout, columns, kColumnGap);

  lines.push_back({{rowText(titles, widths, shown), false}});
  for (std::size_t i = 0; i < shownNodes.size(); ++i) {
    const NodeState& n = *shownNodes[i];
    std::string row = rowText(cells[i], widths, shown);
    // A marked row is marked to the edge of the screen, so the mark shows
    // whatever columns are left out.
    bool marked = !n.on.empty();
    if (marked) row = fitText(row, std::max(columns, displayWidth(row)));
    lines.push_back({{row, marked}});
    if (recentViolation(n, now)) lines.push_back(violationLine(n, now));
  }
  if (shownNodes.size() < nodes.size()) {
    std::size_t flagged = 0;
    for (const NodeState& n : nodes) {
      if (severity(n, now) > 0) ++flagged;
    }
    for (const NodeState* n : shownNodes) {
      if (severity(*n, now) > 0) --flagged;
    }
    std::size_t rest = nodes.size() - shownNodes.size();
    lines.push_back({{"… и ещё " + countOf(static_cast<std::int64_t>(rest), kNodeForms) +
                          ", из них с условиями или нарушениями: " + std::to_string(flagged),
                      flagged > 0}});
  }
  if (lines.size() > rows) lines.resize(rows);
  for (TableLine& line : lines) line = cut(std::move(line), columns);
  return lines;
}

std::string plainText(const TableLine& line) {
  std::string text;
  for (const TableSegment& s : line) text += s.text;
  return text;
}

}  // namespace emu

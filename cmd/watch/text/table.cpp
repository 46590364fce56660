#include "cmd/watch/text/table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "cmd/watch/core/plural.h"
#include "cmd/watch/text/table_layout.h"
#include "cmd/watch/text/text_helpers.h"
#include "lib/duration.h"
#include "lib/quote.h"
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
  // The widest value the column is sized for whatever the values on screen,
  // so that the columns after it hold still as the values change.
  std::string_view widest;
};

constexpr std::array<ColumnTitle, kColumnCount> kColumns{{
    {"нода", kAlwaysKept, ""},
    {"условия", kAlwaysKept, ""},
    {"статус", 8, "down"},
    {"вызовы", 6, "250/250"},
    {"idle%", 4, "100"},
    {"load", 1, "9.99"},
    {"fail%", 5, "100.0"},
    {"возраст", 7, "59.9s"},
    {"зап/с", 2, "99.9"},
    {"наруш.", 3, "999"},
}};

// The node column's width: that of the widest id known, shown or not, so
// that it holds still as the rows scroll, and at most `share`.
std::size_t nodeColumnWidth(const std::deque<NodeState>& nodes, std::size_t share) {
  std::size_t widest = 0;
  for (const NodeState& n : nodes) {
    widest = std::max(widest, displayWidth(printableName(n.id)));
    if (widest >= share) return share;
  }
  return widest;
}

using Cells = std::array<std::string, kColumnCount>;

// Nodes forgotten to make room are told in the header for as long as the
// watch runs: the table has no lines of events to tell it in. The clock
// shows a screen that has frozen; the filter and the order show what the
// rows are.
std::vector<TableLine> headerLines(const TableFigures& f, const TableView& view,
                                   std::size_t matching, std::size_t nodes,
                                   std::int64_t forgotten) {
  // The connection's state first: during an outage it is the one clue,
  // and the end of a line is what a narrow screen cuts. What the keys chose
  // comes next, before the names of what is watched, which are known
  // anyway; the counts of the second line are kept whole.
  TableLine first;
  first.push_back({std::string(linkStateText(f.link)), f.link != LinkState::kConnected});
  if (!f.clock.empty()) first.push_back({"  " + f.clock, false});
  // Next to the clock, which it explains: the screen stood still, and the
  // STALE shown is counted afresh since.
  if (f.pausedFor > 0) {
    first.push_back(
        {"  наблюдатель не работал " + formatBriefDuration(f.pausedFor) + " до " + f.pauseEnded,
         true});
  }
  if (view.sort != SortOrder::kWorst) {
    first.push_back({"  порядок: " + std::string(sortOrderName(view.sort)), false, true});
  }
  if (view.editing || !view.filter.empty()) {
    std::string filter = "  фильтр " + quoteText(view.filter);
    if (view.editing) filter += "▏";
    filter += ": " + std::to_string(matching) + " из " + std::to_string(nodes);
    first.push_back({withControlsEscaped(filter), false, true});
  }
  first.push_back({"  emulator-watch  " + f.subject + "  " + f.servers, false});
  if (!f.lastServerError.empty()) first.push_back({"  " + f.lastServerError, true});

  TableLine second;
  second.push_back({"записей/с " + fixedDecimals(f.recordsPerSecond, 0) + "  всего " +
                        std::to_string(f.records) + "  " +
                        countOf(static_cast<std::int64_t>(nodes), kNodeForms) + "  ",
                    false});
  second.push_back({"нарушений " + std::to_string(f.violations), f.violations > 0});
  second.push_back({"  ", false});
  second.push_back({"потеряно клиентом " + std::to_string(f.dropped), f.dropped > 0});
  if (forgotten > 0) second.push_back({"  забыто " + std::to_string(forgotten), true});
  return {first, second};
}

// The keys on the bottom line, each key marked before what it does.
TableLine legendLine(const TableView& view) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"↑↓", "строка"}, {"PgUp PgDn", "страница"}, {"Home End", "края"}, {"/", "фильтр"},
      {"s", "порядок"}, {"?", "помощь"},           {"q", "выход"},
  };
  static constexpr std::pair<std::string_view, std::string_view> kFilter[] = {
      {"Enter", "принять"}, {"Esc", "снять фильтр"}, {"Backspace", "стереть"}};
  TableLine line;
  auto add = [&](std::string_view key, std::string_view what) {
    if (!line.empty()) line.push_back({" ", false});
    line.push_back({std::string(key), false, true});
    std::string text(" ");
    text += what;
    line.push_back({std::move(text), false});
  };
  if (view.editing) {
    for (auto [key, what] : kFilter) add(key, what);
  } else {
    for (auto [key, what] : kTable) add(key, what);
  }
  return line;
}

std::vector<TableLine> helpLines() {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"↑ ↓", "на строку вверх, вниз"},
      {"PgUp PgDn", "на страницу вверх, вниз"},
      {"Home End", "в начало, в конец"},
      {"/ \\ F4", "фильтр по части id: Enter принимает, Esc или пустой снимает"},
      {"Esc", "снять фильтр"},
      {"s >", "порядок: худшие, id, зап/с, возраст (больше и старше первыми)"},
      {"<", "порядок в обратную сторону"},
      {"h ? F1", "эта справка; любая клавиша возвращает к таблице"},
      {"q F10 ^C", "выход с итогом"},
      {"Ctrl+Z", "приостановить; fg возвращает"},
  };
  std::vector<TableLine> lines{{{"emulator-watch: клавиши таблицы", false}}, {}};
  for (auto [key, what] : kKeys) {
    lines.push_back({{"  ", false},
                     {std::string(key), false, true},
                     {std::string(12 - displayWidth(key), ' ') + std::string(what), false}});
  }
  lines.push_back({});
  lines.push_back({{"Сначала худшие: MISSING, DOWN, STALE, OVERLOAD, FAIL-HIGH, CPU-LOW", false}});
  lines.push_back({{"и нарушения последней минуты.", false}});
  return lines;
}

// Each condition's weight in the order of the rows, named with it, so the
// order never hangs on how the enum is declared; each a power of two above
// the sum of those below, so one worse condition outweighs all lesser ones.
constexpr int weightOf(Condition c) {
  switch (c) {
    case Condition::kMissing: return 32;
    case Condition::kDown: return 16;
    case Condition::kStale: return 8;
    case Condition::kOverload: return 4;
    case Condition::kSlow: return 3;
    case Condition::kFailHigh: return 2;
    case Condition::kCPULow: return 1;
  }
  return 0;
}

// The worst condition on, and "+N" for the others: the column keeps one
// width however many come and go.
std::string conditionsText(const NodeState& n) {
  std::optional<Condition> worst;
  int others = 0;
  for (Condition c : kAllConditions) {
    if (!n.on.has(c)) continue;
    if (worst && weightOf(c) < weightOf(*worst)) {
      ++others;
      continue;
    }
    if (worst) ++others;
    worst = c;
  }
  if (!worst) return "";
  std::string text(conditionName(*worst));
  if (others > 0) {
    text += '+';
    text += std::to_string(others);
  }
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

std::string callsText(const LastValues& m) {
  std::string text = std::to_string(m.activeCalls);
  text += '/';
  text += std::to_string(m.maxCalls);
  return text;
}

Cells cellsOf(const NodeState& n, Duration now) {
  bool known = n.records > 0;
  const LastValues& m = n.last;
  return {
      printableName(n.id),
      conditionsText(n),
      known ? m.status : "—",
      known ? callsText(m) : "—",
      known ? fixedDecimals(m.idleCPU, 0) : "—",
      known ? fixedDecimals(m.loadAvg, 2) : "—",
      known ? fixedDecimals(m.callFailureRate, 1) : "—",
      known ? formatBriefDuration(now - n.lastAt) : "—",
      rateText(n, now),
      std::to_string(n.violations),
  };
}

// The line under a node whose records broke the contract.
TableLine violationLine(const NodeState& n, Duration now) {
  const LastViolation& v = n.lastViolation;
  std::string text = "  └ нарушение " + std::string(violationToken(v.kind)) + " " +
                     formatBriefDuration(now - v.at) + " назад";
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

std::size_t linesOf(const NodeState& n, Duration now) { return recentViolation(n, now) ? 2 : 1; }

// A node with what it is ordered by, worked out once for the sort.
struct Ranked {
  const NodeState* node;
  double key;  // the higher, the earlier
};

double rankKey(const NodeState& n, SortOrder order, Duration now) {
  switch (order) {
    case SortOrder::kWorst: return severity(n, now);
    case SortOrder::kId: return 0;
    // A node never heard has neither a rate nor an age: it comes last by
    // rate and first by age, where the silent stand.
    // Rates as shown, in tenths, and ages in whole seconds: nodes that read
    // the same keep their places by id instead of trading them each tick.
    case SortOrder::kRate:
      return n.records == 0 ? -1 : std::round(n.gaps.arrivalRate(now - n.lastAt) * 10);
    case SortOrder::kAge:
      return n.records == 0 ? std::numeric_limits<double>::infinity()
                            : static_cast<double>((now - n.lastAt) / kSecond);
  }
  return 0;
}

// The nodes the filter lets through, in the view's order, ties by id.
std::vector<const NodeState*> ordered(const std::deque<NodeState>& nodes, const TableView& view,
                                      Duration now) {
  std::vector<Ranked> ranked;
  ranked.reserve(nodes.size());
  for (const NodeState& n : nodes) {
    if (!view.filter.empty() && n.id.find(view.filter) == std::string::npos) continue;
    ranked.push_back({&n, rankKey(n, view.sort, now)});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.key != b.key ? a.key > b.key : a.node->id < b.node->id;
  });
  std::vector<const NodeState*> out;
  out.reserve(ranked.size());
  for (const Ranked& r : ranked) out.push_back(r.node);
  return out;
}

// The nodes of the page: from the view's first on, as many as `room` lines
// take with their violation lines, keeping one line to count the rest when
// not all fit. The view's first is clamped so that the last page is full.
struct Page {
  std::vector<const NodeState*> nodes;
  std::size_t above = 0;
  std::size_t below = 0;
  std::size_t flaggedOff = 0;  // of those above and below, with a condition or a violation
};

Page pageOf(const std::vector<const NodeState*>& order, TableView& view, Duration now,
            std::size_t room) {
  std::size_t needed = 0;
  for (const NodeState* n : order) needed += linesOf(*n, now);
  Page page;
  if (needed <= room) {
    view.first = 0;
    view.page = std::max<std::size_t>(order.size(), 1);
    page.nodes = order;
    return page;
  }
  std::size_t left = room > 0 ? room - 1 : 0;  // the last line counts the rest
  std::size_t atEnd = 0;
  for (std::size_t used = 0; atEnd < order.size(); ++atEnd) {
    std::size_t cost = linesOf(*order[order.size() - 1 - atEnd], now);
    if (used + cost > left) break;
    used += cost;
  }
  view.first = std::min(view.first, order.size() - atEnd);
  for (std::size_t i = view.first; i < order.size(); ++i) {
    std::size_t cost = linesOf(*order[i], now);
    if (cost > left) break;
    left -= cost;
    page.nodes.push_back(order[i]);
  }
  view.page = std::max<std::size_t>(page.nodes.size(), 1);
  page.above = view.first;
  page.below = order.size() - view.first - page.nodes.size();
  for (std::size_t i = 0; i < order.size(); ++i) {
    bool off = i < page.above || i >= page.above + page.nodes.size();
    if (off && severity(*order[i], now) > 0) ++page.flaggedOff;
  }
  return page;
}

// The last line when not all nodes fit: how many are off screen on each
// side, and how many of them are in trouble.
TableLine restLine(const Page& page) {
  std::string text = "… ";
  auto nodes = [](std::size_t n) { return countOf(static_cast<std::int64_t>(n), kNodeForms); };
  if (page.above == 0) {
    text += "и ещё " + nodes(page.below) + ", из них";
  } else {
    text += "выше " + nodes(page.above) + ", ниже " + nodes(page.below) + "; из них";
  }
  text += " с условиями или нарушениями: " + std::to_string(page.flaggedOff);
  return {{text, page.flaggedOff > 0}};
}

}  // namespace

int severity(const NodeState& n, Duration now) {
  int score = recentViolation(n, now) ? weightOf(Condition::kCPULow) : 0;
  for (Condition c : kAllConditions) {
    if (n.on.has(c)) score += weightOf(c);
  }
  return score * 2 + (n.violations > 0 ? 1 : 0);
}

std::vector<TableLine> buildTable(const NodeTracker& tracker, const TableFigures& figures,
                                  Duration now, std::size_t rows, std::size_t columns,
                                  TableView& view) {
  const std::deque<NodeState>& nodes = tracker.nodes();
  std::vector<const NodeState*> order = ordered(nodes, view, now);
  std::vector<TableLine> lines =
      headerLines(figures, view, order.size(), nodes.size(), tracker.forgotten());
  std::size_t room = rows > kHeaderLines ? rows - kHeaderLines : 0;
  Page page = pageOf(order, view, now, room);
  const std::vector<const NodeState*>& shownNodes = page.nodes;

  std::vector<Cells> cells;
  std::vector<std::string> ids;
  for (const NodeState* n : shownNodes) {
    cells.push_back(cellsOf(*n, now));
    ids.push_back(cells.back()[kNode]);
  }
  std::size_t share = std::max(kNameFloor, columns / kNameShare);
  NameColumn names = cutNames(ids, share);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i][kNode] = names.shown[i];

  std::array<std::size_t, kColumnCount> widths{};
  std::array<LayoutColumn, kColumnCount> layout{};
  Cells titles;
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    titles[c] = std::string(kColumns[c].title);
    widths[c] = c == kConditions ? conditionsWidth(titles[c]) : displayWidth(titles[c]);
    widths[c] = std::max(widths[c], displayWidth(kColumns[c].widest));
    if (c == kNode) widths[c] = std::max(widths[c], nodeColumnWidth(nodes, share));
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
  if (shownNodes.size() < order.size()) lines.push_back(restLine(page));
  if (lines.size() > rows) lines.resize(rows);
  for (TableLine& line : lines) line = cut(std::move(line), columns);
  return lines;
}

std::vector<TableLine> buildTable(const NodeTracker& tracker, const TableFigures& figures,
                                  Duration now, std::size_t rows, std::size_t columns) {
  TableView view;
  return buildTable(tracker, figures, now, rows, columns, view);
}

std::vector<TableLine> buildScreen(const NodeTracker& tracker, const TableFigures& figures,
                                   Duration now, std::size_t rows, std::size_t columns,
                                   TableView& view) {
  // Too few rows for a legend and a table: the table alone.
  if (rows <= kHeaderLines + 2) return buildTable(tracker, figures, now, rows, columns, view);
  std::vector<TableLine> lines =
      view.help ? helpLines() : buildTable(tracker, figures, now, rows - 1, columns, view);
  // The legend stands on the bottom line however few lines come before it.
  lines.resize(rows - 1);
  lines.push_back(legendLine(view));
  for (TableLine& line : lines) line = cut(std::move(line), columns);
  return lines;
}

std::string plainText(const TableLine& line) {
  std::string text;
  for (const TableSegment& s : line) text += s.text;
  return text;
}

}  // namespace emu

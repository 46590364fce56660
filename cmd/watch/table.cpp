#include "cmd/watch/table.h"

#include <algorithm>

#include "cmd/watch/event_format.h"
#include "lib/wire.h"
#include "lib/utf8.h"

namespace emu {

namespace {

// Header, a blank line, the column titles.
constexpr std::size_t kHeaderLines = 3;

// `s` padded with blanks or cut to exactly `width` columns.
std::string fit(std::string_view s, std::size_t width) {
  std::string out;
  std::size_t w = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool starts = (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80;
    if (starts && w == width) break;
    if (starts) ++w;
    out += s[i];
  }
  out.append(width - w, ' ');
  return out;
}

struct Column {
  std::string_view title;
  std::size_t width;
};

constexpr Column kColumns[] = {{"нода", 14}, {"статус", 7}, {"вызовы", 10}, {"idle%", 6},
                               {"load", 6},  {"fail%", 6},  {"возраст", 8}, {"зап/с", 7},
                               {"наруш.", 7}};

TableLine headerLine(const TableFigures& f, std::size_t nodes) {
  TableLine line;
  line.push_back({"emulator-watch  " + f.subject + "  " + f.servers + "  ", false});
  line.push_back({std::string(linkStateText(f.link)), f.link != LinkState::kConnected});
  line.push_back({"  записей/с " + fixedDecimals(f.recordsPerSecond, 0) + "  всего " +
                      std::to_string(f.records) + "  нод " + std::to_string(nodes) + "  ",
                  false});
  line.push_back({"нарушений " + std::to_string(f.violations), f.violations > 0});
  line.push_back({"  ", false});
  line.push_back({"потеряно " + std::to_string(f.dropped), f.dropped > 0});
  if (!f.lastServerError.empty()) line.push_back({"  " + f.lastServerError, true});
  return line;
}

TableLine titleLine() {
  std::string text;
  for (const Column& c : kColumns) text += fit(c.title, c.width) + " ";
  return {{text + "условия", false}};
}

std::string rateText(const NodeState& n) {
  double rate = n.gaps.arrivalRate();
  if (rate <= 0) return "—";
  return fixedDecimals(rate, rate < 10 ? 1 : 0);
}

TableLine nodeLine(const NodeState& n, Duration now) {
  bool known = n.records > 0;
  const LastValues& m = n.last;
  std::string cells[] = {
      printableName(n.id),
      known ? m.status : "—",
      known ? std::to_string(m.activeCalls) + "/" + std::to_string(m.maxCalls) : "—",
      known ? fixedDecimals(m.idleCPU, 0) : "—",
      known ? fixedDecimals(m.loadAvg, 2) : "—",
      known ? fixedDecimals(m.callFailureRate, 1) : "—",
      known ? shortDuration(now - n.lastAt) : "—",
      rateText(n),
      std::to_string(n.violations),
  };
  std::string text;
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    text += fit(cells[i], kColumns[i].width) + " ";
  }
  TableLine line{{text, false}};
  for (Condition c : kAllConditions) {
    if (!n.tally(c).on) continue;
    line.push_back({std::string(conditionName(c)), true});
    line.push_back({" ", false});
  }
  return line;
}

// The line cut to `columns` display columns in all.
TableLine cut(TableLine line, std::size_t columns) {
  TableLine out;
  std::size_t left = columns;
  for (TableSegment& s : line) {
    if (left == 0) break;
    std::size_t w = displayWidth(s.text);
    if (w > left) {
      s.text = fit(s.text, left);
      w = left;
    }
    left -= w;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

int severity(const NodeState& n) {
  static constexpr int kWeight[kConditionCount] = {16, 4, 1, 2, 8};  // in Condition order
  int score = 0;
  for (Condition c : kAllConditions) {
    if (n.tally(c).on) score += kWeight[static_cast<std::size_t>(c)];
  }
  return score * 2 + (n.violations > 0 ? 1 : 0);
}

std::vector<TableLine> buildTable(const NodeTracker& tracker, const TableFigures& figures,
                                  Duration now, std::size_t rows, std::size_t columns) {
  std::vector<TableLine> lines;
  const std::deque<NodeState>& nodes = tracker.nodes();
  lines.push_back(headerLine(figures, nodes.size()));
  lines.push_back({});
  lines.push_back(titleLine());

  std::size_t room = rows > kHeaderLines ? rows - kHeaderLines : 0;
  std::size_t shown = nodes.size() <= room ? nodes.size() : (room > 0 ? room - 1 : 0);
  std::vector<const NodeState*> order;
  order.reserve(nodes.size());
  for (const NodeState& n : nodes) order.push_back(&n);
  auto worse = [](const NodeState* a, const NodeState* b) {
    int sa = severity(*a), sb = severity(*b);
    return sa != sb ? sa > sb : a->id < b->id;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    worse);
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(nodeLine(*order[i], now));

  if (shown < nodes.size()) {
    std::size_t flagged = 0;
    for (std::size_t i = shown; i < order.size(); ++i) {
      if (severity(*order[i]) > 0) ++flagged;
    }
    lines.push_back({{"… и ещё " + std::to_string(nodes.size() - shown) + " нод, из них с условиями или нарушениями: " +
                          std::to_string(flagged),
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

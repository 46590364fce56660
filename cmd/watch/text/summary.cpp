/*
 * Renders one finished Summary twice: summaryText() as a table for people, summaryJSON() as a
 * single object for scripts. Both take the exit status from the Summary and the lines explaining
 * it from summaryReasons(), so the two forms give the same reasons. The text cuts long ids and
 * stops after kSummaryNodeRows nodes, while the JSON lists every node with its full id. Nothing
 * here changes the Summary.
 */
#include "cmd/watch/text/summary.h"

#include <algorithm>

#include "cmd/watch/core/plural.h"
#include "cmd/watch/text/table_layout.h"
#include "cmd/watch/text/text_helpers.h"
#include "lib/duration.h"
#include "lib/exit_status.h"
#include "lib/json.h"
#include "lib/utf8.h"

namespace emu {

namespace {

// Pads by width on screen, not by bytes: "нода" is 8 bytes but 4 columns, so a width of 12 adds 8
// blanks. Text already too wide is returned whole, never cut.
std::string padRight(std::string s, std::size_t width) {
  std::size_t w = displayWidth(s);
  if (w < width) s.append(width - w, ' ');
  return s;
}

std::string padLeft(const std::string& s, std::size_t width) {
  std::size_t w = displayWidth(s);
  return w < width ? std::string(width - w, ' ') + s : s;
}

// Joins the conditions raised at least once in the order of kAllConditions, each with its count
// and total time. A node with none gets a dash, so the column is never blank.
std::string conditionsText(const NodeSummary& n) {
  std::string text;
  for (Condition c : kAllConditions) {
    const NodeSummary::Tally& t = n.conditions[static_cast<std::size_t>(c)];
    if (t.raised == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(conditionName(c)) + " ×" + std::to_string(t.raised) + " " +
            formatBriefDuration(t.total);
  }
  return text.empty() ? "—" : text;
}

// The node column is this wide, or as wide as the longest id shown with a
// blank after it, so that the columns after it line up.
constexpr std::size_t kNodeColumn = 12;
// Longer ids are cut to this, as the live table cuts them on an 80-column
// screen, so that a node's figures stay on its line.
constexpr std::size_t kNodeIDShown = 26;

// The ids of the rows shown, cut as the live table cuts them.
NameColumn shownNames(const Summary& s) {
  // Takes the first nodes in the summary's own order, so that index i here is also index i in
  // s.nodes; summaryText() relies on that to pair names with figures.
  std::size_t shown = std::min(s.nodes.size(), kSummaryNodeRows);
  std::vector<std::string> ids;
  ids.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) ids.push_back(printableName(s.nodes[i].id));
  return cutNames(ids, kNodeIDShown);
}

std::string nodeRow(std::size_t nodeWidth, const std::string& node, const std::string& records,
                    const std::string& period, const std::string& violations,
                    const std::string& conditions) {
  // The header, the node rows and the row without a node all go through here, which keeps them
  // aligned. Conditions come last because their length has no limit.
  return padRight(node, nodeWidth) + padLeft(records, 9) + padLeft(period, 9) +
         padLeft(violations, 11) + "  " + conditions + "\n";
}

// {"kind":"value","node":"pbx-03","member":"active_calls","seen":"250",
// "expected":"5–59","count":20,"text":"..."}, the parts that do not apply left out.
void appendMismatch(JSONObject&& o, const Mismatch& m) {
  o.string("kind", m.kind);
  // Empty means not applicable, so a reader must expect the key to be absent rather than an empty
  // string.
  if (!m.node.empty()) o.string("node", m.node);
  if (!m.member.empty()) o.string("member", m.member);
  if (!m.seen.empty()) o.string("seen", m.seen);
  if (!m.expected.empty()) o.string("expected", m.expected);
  o.integer("count", m.count);
  o.string("text", m.text);
}

// A node's figures, and the time under each condition raised.
void appendNode(JSONObject&& o, const NodeSummary& n) {
  o.string("node", n.id);
  o.integer("records", n.records);
  // No period without two records to measure it by.
  if (n.records < 2) {
    o.null("mean_period_s");
  } else {
    o.seconds("mean_period_s", n.meanPeriod);
  }
  o.integer("violations", n.violations);
  o.integer("late_records", n.lateRecords);
  // No skew without a record to measure it by.
  if (n.records == 0) {
    o.null("max_skew_s");
  } else {
    o.integer("max_skew_s", n.maxSkew);
  }
  // Written even when no condition was raised, as an empty object, so a script can look inside it
  // without a check.
  JSONObject conditions = o.object("conditions");
  for (Condition c : kAllConditions) {
    const NodeSummary::Tally& t = n.conditions[static_cast<std::size_t>(c)];
    if (t.raised == 0) continue;
    // Each tally ends with its turn of the loop, before the next one opens in the same object.
    JSONObject tally = conditions.object(conditionName(c));
    tally.integer("count", t.raised);
    tally.seconds("total_s", t.total);
  }
}

// The scenario -expect named, and what the window showed against it.
void appendExpect(JSONObject&& o, const Summary& s) {
  // Needs a scenario to be set; summaryJSON() checks that before the call.
  o.string("scenario", *s.scenario);
  o.boolean("matched", s.mismatches.empty());
  JSONArray mismatches = o.array("mismatches");
  for (const Mismatch& m : s.mismatches) appendMismatch(mismatches.object(), m);
}

}  // namespace

// Collects the lines printed under the status, in a fixed order: the connection first, then the
// watcher's own pauses, what was not heard, violations, mismatches and -fail-on conditions. An
// empty result means there is nothing to explain.
std::vector<std::string> summaryReasons(const Summary& s) {
  std::vector<std::string> out;
  // A watcher that never connected gets this line alone, without the one on the wait for the
  // server.
  if (s.neverConnected) {
    out.push_back("ни разу не подключился к NATS за окно: " + s.noServerError);
  } else if (s.waitedForServer > 0) {
    out.push_back("нет соединения с NATS первые " + formatBriefDuration(s.waitedForServer) +
                  " окна");
  }
  if (s.outages > 0) {
    out.push_back("обрыв связи с NATS в окне: " + countOf(s.outages, kTimeForms) + ", без связи " +
                  formatBriefDuration(s.offline));
  }
  if (s.pauses > 0) {
    out.push_back("наблюдатель не работал в окне: " + countOf(s.pauses, kTimeForms) + ", всего " +
                  formatBriefDuration(s.paused) + " (остановлен или заморожен)");
  }
  // Silence is news only if there was a connection; without one the first reason already explains
  // it.
  if (s.heardNothing() && !s.neverConnected) out.push_back("ни одной записи");
  if (!s.missingAtEnd.empty()) {
    std::string ids;
    for (const std::string& id : s.missingAtEnd)
      ids += (ids.empty() ? "" : ", ") + printableName(id);
    out.push_back("ни одной записи до конца окна от -nodes: " + ids);
  }
  if (s.violations > 0) out.push_back("нарушений контракта: " + std::to_string(s.violations));
  // Reads the scenario's name unchecked, so mismatches may be filled only when a scenario is set.
  for (const Mismatch& m : s.mismatches) out.push_back("ожидание " + *s.scenario + ": " + m.text);
  for (const Summary::FailedOn& f : s.failedOn) {
    out.push_back("-fail-on " + std::string(conditionName(f.condition)) + ": поднято " +
                  countOf(f.raised, kTimeForms));
  }
  return out;
}

namespace {

// "опоздавших записей 12 (pbx-01 4, pbx-02 8): издатель держал их, пока
// не было связи", the nodes in the summary's order, at most a screenful.
std::string lateRecordsLine(const Summary& s) {
  std::string nodes;
  std::size_t listed = 0;
  for (const NodeSummary& n : s.nodes) {
    if (n.lateRecords == 0) continue;
    // The count rises after the comparison, so exactly kSummaryNodeRows nodes are named and the
    // next one with late records becomes the ellipsis. Nodes without late records were skipped
    // above and use up no place.
    if (listed++ == kSummaryNodeRows) {
      nodes += ", …";
      break;
    }
    if (!nodes.empty()) nodes += ", ";
    nodes += printableName(n.id) + " " + std::to_string(n.lateRecords);
  }
  return "опоздавших записей " + std::to_string(s.lateRecords) + " (" + nodes +
         "): издатель держал их, пока не было связи; не нарушения\n";
}

}  // namespace

std::string summaryText(const Summary& s) {
  std::string text = "итог за " + formatBriefDuration(s.window) + ": записей " +
                     std::to_string(s.records) + ", нарушений контракта " +
                     std::to_string(s.violations) + ", потеряно сообщений " +
                     std::to_string(s.dropped) + ", обрывов связи " + std::to_string(s.outages);
  // Time offline is added only if there was an outage, and the optional lines below likewise
  // appear only when they have something to tell.
  if (s.outages > 0) text += " (" + formatBriefDuration(s.offline) + ")";
  if (s.pauses > 0) {
    text += ", пауз наблюдателя " + std::to_string(s.pauses) + " (" +
            formatBriefDuration(s.paused) + ")";
  }
  text += "\n";
  if (s.refusedRecords > 0) {
    text += "нод больше -max-nodes " + std::to_string(s.maxNodes) +
            ": записей новых нод не учтено " + std::to_string(s.refusedRecords) + "\n";
  }
  if (s.lateRecords > 0) text += lateRecordsLine(s);
  if (s.forgotten > 0) {
    text += "забыто нод после долгого молчания: " + std::to_string(s.forgotten) + "\n";
  }
  if (s.streamHistory) {
    text += "из потока при старте прочитано записей: " + std::to_string(*s.streamHistory) + "\n";
  }
  if (s.streamBacklog) {
    text += "из хранимого в потоке судимо записей: " + std::to_string(*s.streamBacklog) + "\n";
  }
  NameColumn names = shownNames(s);
  // The extra column is the blank after the longest id: a width of 8 leaves the column at 12, a
  // width of 20 makes it 21.
  std::size_t nodeWidth = std::max(kNodeColumn, names.width + 1);
  text += nodeRow(nodeWidth, "нода", "записей", "период", "нарушений", "условия");
  std::size_t shown = names.shown.size();
  for (std::size_t i = 0; i < shown; ++i) {
    const NodeSummary& n = s.nodes[i];
    text += nodeRow(nodeWidth, names.shown[i], std::to_string(n.records),
                    n.meanPeriod > 0 ? formatBriefDuration(n.meanPeriod) : "—",
                    std::to_string(n.violations), conditionsText(n));
  }
  // Says how many rows were held back: with 5 more nodes than rows shown it reads 5. The totals in
  // the first line come from the Summary, not from the rows shown.
  if (shown < s.nodes.size()) {
    text += "… и ещё нод: " + std::to_string(s.nodes.size() - shown) + " (все — в -view json)\n";
  }
  // Violations that belong to no node get a row of their own, so they are not lost from the table.
  if (s.unnamedViolations > 0) {
    text += nodeRow(nodeWidth, "(без ноды)", "—", "—", std::to_string(s.unnamedViolations), "—");
  }
  if (s.scenario) {
    text += "ожидание " + *s.scenario + ": " + (s.mismatches.empty() ? "совпало" : "не совпало") +
            "\n";
  }
  std::vector<std::string> why = summaryReasons(s);
  // The colon appears only when reasons follow it.
  text += "статус " + std::to_string(s.exitStatus()) + (why.empty() ? "" : ":") + "\n";
  for (const std::string& line : why) text += "  " + line + "\n";
  return text;
}

std::string summaryJSON(const Summary& s) {
  std::string out;
  JSONObject o(out);
  o.string("time", utcTimeText(s.endWall));
  o.string("event", "summary");
  o.seconds("window_s", s.window);
  o.integer("records", s.records);
  o.integer("violations", s.violations);
  o.integer("unnamed_violations", s.unnamedViolations);
  o.integer("late_records", s.lateRecords);
  o.integer("dropped", s.dropped);
  o.integer("outages", s.outages);
  o.seconds("offline_s", s.offline);
  o.integer("pauses", s.pauses);
  o.seconds("paused_s", s.paused);
  o.integer("refused_records", s.refusedRecords);
  o.integer("forgotten_nodes", s.forgotten);
  // Left out when unset rather than written as null, so zero records read and no figure at all
  // stay different.
  if (s.streamHistory) o.integer("stream_history_records", *s.streamHistory);
  if (s.streamBacklog) o.integer("stream_backlog_records", *s.streamBacklog);
  {
    // The block closes the list before the outer object takes its next member; the reasons below
    // do the same.
    JSONArray nodes = o.array("nodes");
    for (const NodeSummary& n : s.nodes) appendNode(nodes.object(), n);
  }
  if (s.scenario) appendExpect(o.object("expect"), s);
  o.integer("status", s.exitStatus());
  {
    JSONArray reasons = o.array("reasons");
    for (const std::string& why : summaryReasons(s)) reasons.string(why);
  }
  o.close();
  return out;
}

}  // namespace emu

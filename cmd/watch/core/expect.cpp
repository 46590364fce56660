/*
 * Judges the records heard in a window against the scenario that should have produced them.
 * onRecord compares each record with its node's description as it arrives and gathers what does
 * not fit; verdict adds what only the end of the window can tell, such as nodes never heard or a
 * chaos run that never changed. Both rest on boundsOf, which turns a description's generators into
 * ranges of record values. A chaos run is also followed pass by pass, which relies on records
 * arriving in fleet order.
 */
#include "cmd/watch/core/expect.h"

#include <bit>
#include <cmath>

#include "cmd/watch/core/plural.h"
#include "lib/duration.h"
#include "lib/scenario.h"
#include "lib/wire.h"

namespace emu {

namespace {

// Cut to the millisecond, finer than the watcher's other texts, so that a
// window judged too short does not read as long as the one it needed. Cut,
// not rounded: an automatic STALE limit is three measured gaps, a hair above
// three periods, and reads as the three periods it stands for.
std::string seconds(Duration d) { return formatDuration(d / kMillisecond * kMillisecond); }

// The fields of a node description, each as a generator of the value the
// record carries.
enum class Field { kStatus, kCalls, kMaxCalls, kIdleCPU, kLoadAvg, kFailRate };
// The order matters: fieldMismatch stops at the first field out of range, so a wrong status hides
// a wrong idle_cpu in the same record.
constexpr Field kFields[] = {Field::kStatus,  Field::kCalls,   Field::kMaxCalls,
                             Field::kIdleCPU, Field::kLoadAvg, Field::kFailRate};

std::string_view fieldKey(Field f) {
  switch (f) {
    case Field::kStatus: return "status";
    case Field::kCalls: return "active_calls";
    case Field::kMaxCalls: return "max_calls";
    case Field::kIdleCPU: return "idle_cpu";
    case Field::kLoadAvg: return "load_avg";
    case Field::kFailRate: return "call_failure_rate";
  }
  return "";
}

valueSpec generatorOf(const nodeSpec& description, Field f) {
  switch (f) {
    case Field::kStatus: return description.status;
    case Field::kCalls: return description.calls;
    // The description holds the limit as a plain number; wrapped as a fixed generator it goes
    // through the same bounds and comparisons as the other fields.
    case Field::kMaxCalls: return fixedValue(description.maxCalls);
    case Field::kIdleCPU: return description.idleCPU;
    case Field::kLoadAvg: return description.loadAvg;
    case Field::kFailRate: return description.failRate;
  }
  return {};
}

// The writable counterpart of generatorOf. It gives null for max_calls, which has no generator in
// the description to point to, so a caller must check before writing.
valueSpec* generatorIn(nodeSpec& description, Field f) {
  switch (f) {
    case Field::kStatus: return &description.status;
    case Field::kCalls: return &description.calls;
    case Field::kIdleCPU: return &description.idleCPU;
    case Field::kLoadAvg: return &description.loadAvg;
    case Field::kFailRate: return &description.failRate;
    case Field::kMaxCalls: return nullptr;
  }
  return nullptr;
}

bool isCount(Field f) { return f == Field::kCalls || f == Field::kMaxCalls; }

// A record's value of the field as a number (status: 1 for ok, 0 for down).
double recordValue(const nodeMetric& m, Field f) {
  switch (f) {
    // Any text other than "ok" counts as 0, the value for down.
    case Field::kStatus: return std::string_view(m.Status) == "ok" ? 1 : 0;
    case Field::kCalls: return static_cast<double>(m.ActiveCalls);
    case Field::kMaxCalls: return static_cast<double>(m.MaxCalls);
    case Field::kIdleCPU: return m.IdleCPU;
    case Field::kLoadAvg: return m.LoadAvg;
    case Field::kFailRate: return m.CallFailureRate;
  }
  return 0;
}

// The least and greatest value a generator puts into a record. Counts are
// truncated toward zero, and a draw stays below its upper bound, so a count
// range ends one below its bound; a float range is taken with both bounds.
struct Bounds {
  // Both ends belong to the range: a value equal to either one fits.
  double lo, hi;
};

Bounds boundsOf(const valueSpec& g, Field f) {
  double lo = g.isRand ? g.min : g.fixed;
  double hi = g.isRand ? g.max : g.fixed;
  if (f == Field::kStatus) {
    // The record carries only which side of 0.5 the value fell on.
    auto side = [](double v) { return std::string_view(statusFromValue(v)) == "ok" ? 1.0 : 0.0; };
    // Taking the lesser and the greater side keeps lo <= hi whichever way statusFromValue maps the
    // two ends. A range that spans both statuses becomes 0 to 1, which boundsText shows as "ok или
    // down".
    return {std::min(side(lo), side(hi)), std::max(side(lo), side(hi))};
  }
  if (!isCount(f)) return {lo, hi};
  double top = std::trunc(hi);
  // Only a whole upper bound needs the step down. A draw from 50 to 58 stays below 58 and
  // truncates to 57 at most; one from 50 to 57.5 already truncates to 57. With equal bounds
  // nothing is taken off, since the range would otherwise end below its start.
  if (g.isRand && top == hi && hi > lo) top -= 1;
  return {std::trunc(lo), top};
}

std::string boundsText(Bounds b, Field f) {
  if (f == Field::kStatus) {
    if (b.lo == b.hi) return b.lo == 1 ? "ok" : "down";
    return "ok или down";
  }
  if (b.lo == b.hi) return numberText(b.lo);
  return numberText(b.lo) + "–" + numberText(b.hi);
}

std::string valueText(double v, Field f) {
  if (f == Field::kStatus) return v == 1 ? "ok" : "down";
  return numberText(v);
}

// The fields a fault sets: those in which it differs from its base.
bool faultSets(const FaultedNode& fault, Field f) {
  // Generators are compared, not drawn values, so a fault that gives a field the generator it
  // already had counts as not setting it.
  return !(generatorOf(fault.faulted, f) == generatorOf(fault.base, f));
}

}  // namespace

void Findings::note(const std::string& key, Mismatch finding) {
  // The size before the insertion is the index the new finding will get from push_back. An index
  // stays valid when the vector grows, where a pointer to the element would not.
  auto [at, fresh] = byKey_.try_emplace(key, findings_.size());
  if (fresh) {
    finding.count = 0;
    findings_.push_back(std::move(finding));
  }
  // A repeat adds only to the count; the text and the values stay those of the first occurrence.
  // Three findings under one key become one item with " (раз: 3)" after its text.
  ++findings_[at->second].count;
}

std::vector<Mismatch> Findings::items() const {
  // The counts are written into a copy, so the stored texts stay bare, and asking again does not
  // append a second count.
  std::vector<Mismatch> out = findings_;
  for (Mismatch& m : out) {
    if (m.count > 1) m.text += " (раз: " + std::to_string(m.count) + ")";
  }
  return out;
}

namespace {

// The first field of the record outside the description, as a finding
// without its node; kind empty when every field is within.
Mismatch fieldMismatch(const nodeSpec& description, const nodeMetric& m) {
  for (Field f : kFields) {
    Bounds b = boundsOf(generatorOf(description, f), f);
    double v = recordValue(m, f);
    // Written as a test for what fits, so that a NaN, for which both comparisons are false, is
    // reported and not passed over.
    if (v >= b.lo && v <= b.hi) continue;
    Mismatch found;
    found.kind = "value";
    found.member = fieldKey(f);
    found.seen = valueText(v, f);
    found.expected = boundsText(b, f);
    found.text = found.member + " " + found.seen + ", ожидалось " + found.expected;
    return found;
  }
  return {};
}

Mismatch aboutNode(std::string kind, const std::string& node, std::string text) {
  Mismatch m;
  m.kind = std::move(kind);
  m.node = node;
  m.text = std::move(text);
  return m;
}

}  // namespace

std::string descriptionMismatch(const nodeSpec& description, const nodeMetric& m) {
  // Empty when the record fits, because fieldMismatch then returns a default finding.
  return fieldMismatch(description, m).text;
}

// A condition is required only when each value the description can give raises it, so the end of
// the range least likely to raise it is tested. With cpuLow at 5, idle_cpu from 1 to 4 requires
// CPU-LOW, since even 4 is below the limit; a range from 3 to 8 does not.
ConditionSet requiredConditions(const nodeSpec& description, const Thresholds& limits) {
  ConditionSet set;
  if (boundsOf(description.status, Field::kStatus).hi == 0) set.add(Condition::kDown);
  // The limit is truncated as the bounds of a count are, so both sides are compared as the whole
  // numbers a record carries.
  if (boundsOf(description.calls, Field::kCalls).lo >= std::trunc(description.maxCalls)) {
    set.add(Condition::kOverload);
  }
  if (boundsOf(description.idleCPU, Field::kIdleCPU).hi < limits.cpuLow)
    set.add(Condition::kCPULow);
  if (boundsOf(description.failRate, Field::kFailRate).lo >= limits.failHigh) {
    set.add(Condition::kFailHigh);
  }
  return set;
}

// Applies each kind of fault to a copy of the chaos fleet's first node and keeps the copy beside
// its base. What a fault sets is later read from the difference between the two, so nothing else
// has to list its fields.
std::vector<FaultedNode> chaosFaults() {
  Fleet base = scenarioChaos();
  if (base.empty()) return {};
  std::vector<FaultedNode> faults;
  for (const chaosFault& kind : kChaosFaults) {
    nodeSpec faulted = base.front();
    // `field` is a pointer to a member of nodeSpec: it selects the generator that a fixed value
    // replaces.
    faulted.*kind.field = fixedValue(kind.value);
    FaultedNode fault{base.front(), faulted, {}};
    for (Field f : kFields) {
      if (!faultSets(fault, f)) continue;
      if (!fault.description.empty()) fault.description += ", ";
      Bounds b = boundsOf(generatorOf(fault.faulted, f), f);
      fault.description += std::string(fieldKey(f)) + " " + boundsText(b, f);
    }
    faults.push_back(std::move(fault));
  }
  return faults;
}

ScenarioJudge::ScenarioJudge(std::string_view name, RunKind kind, Fleet fleet,
                             const Thresholds& limits)
    : name_(name), kind_(kind), fleet_(std::move(fleet)), limits_(limits) {
  if (kind_ == RunKind::kChaos) chaosFaults_ = chaosFaults();
  // Both vectors run parallel to fleet_ and are indexed by a node's place in it. A mask of 0 means
  // no faults.
  lastFaults_.assign(fleet_.size(), 0);
  seen_.assign(fleet_.size(), false);
}

std::unique_ptr<ScenarioJudge> ScenarioJudge::forScenario(std::string_view name,
                                                          const Thresholds& limits) {
  const scenarioEntry* scenario = lookupScenario(name);
  if (scenario == nullptr) return nullptr;
  return std::unique_ptr<ScenarioJudge>(
      new ScenarioJudge(name, scenario->run, scenario->build(), limits));
}

std::size_t ScenarioJudge::indexOf(std::string_view nodeID) const {
  for (std::size_t i = 0; i < fleet_.size(); ++i) {
    if (fleet_[i].nodeID == nodeID) return i;
  }
  // The size of the fleet stands for "not found"; onRecord tests for it before using the index.
  return fleet_.size();
}

void ScenarioJudge::judgeRecord(const nodeSpec& description, const nodeMetric& m) {
  const std::string& node = description.nodeID;
  if (Mismatch why = fieldMismatch(description, m); !why.kind.empty()) {
    why.node = node;
    why.text = node + ": " + why.text;
    findings_.note(node + " description " + why.member, std::move(why));
  }
  // In a chaos run the description passed in already carries the faults the record shows. A
  // condition that such a fault is bound to raise is therefore required here and not reported as
  // extra.
  ConditionSet shown = valueConditions(m, limits_);
  ConditionSet required = requiredConditions(description, limits_);
  for (Condition c : kAllConditions) {
    std::string name(conditionName(c));
    if (shown.has(c) && !required.has(c)) {
      Mismatch extra =
          aboutNode("extra-condition", node, node + ": " + name + ", которого сценарий не даёт");
      extra.member = name;
      // The key names the node and the condition but no value, so a hundred records with the same
      // extra condition make one finding counted a hundred times.
      findings_.note(node + " extra " + name, std::move(extra));
    } else if (required.has(c) && !shown.has(c)) {
      Mismatch missing =
          aboutNode("missing-condition", node, node + ": нет " + name + ", которое сценарий даёт");
      missing.member = name;
      findings_.note(node + " missing " + name, std::move(missing));
    }
  }
}

// Returns a mask in which bit k stands for chaosFaults_[k]. A fault shows only if each field it
// sets lies within the fault's bounds and outside what this node gives anyway. If a fault fixes
// idle_cpu at 2 and the node's own range is 60 to 70, a record with 2 sets the bit; were the range
// 1 to 70, it would not.
std::uint32_t ScenarioJudge::faultsShown(std::size_t node, const nodeMetric& m) const {
  std::uint32_t shown = 0;
  for (std::size_t k = 0; k < chaosFaults_.size(); ++k) {
    bool shows = true;
    for (Field f : kFields) {
      if (!faultSets(chaosFaults_[k], f)) continue;
      Bounds fault = boundsOf(generatorOf(chaosFaults_[k].faulted, f), f);
      Bounds base = boundsOf(generatorOf(fleet_[node], f), f);
      // A value the base range gives as well tells nothing of the fault.
      bool alsoBase = fault.lo >= base.lo && fault.hi <= base.hi;
      double v = recordValue(m, f);
      shows = shows && !alsoBase && v >= fault.lo && v <= fault.hi;
    }
    // One bit per kind of fault in 32 bits: the table may hold at most 32 kinds, as a wider shift
    // is undefined.
    if (shows) shown |= 1u << k;
  }
  return shown;
}

// Builds the description a node should follow while it has these faults, leaving fleet_ itself
// untouched. Where two faults set the same field, the one later in the table wins.
nodeSpec ScenarioJudge::withFaults(std::size_t node, std::uint32_t faults) const {
  nodeSpec description = fleet_[node];
  for (std::size_t k = 0; k < chaosFaults_.size(); ++k) {
    if ((faults & (1u << k)) == 0) continue;
    for (Field f : kFields) {
      valueSpec* g = generatorIn(description, f);
      if (g != nullptr && faultSets(chaosFaults_[k], f))
        *g = generatorOf(chaosFaults_[k].faulted, f);
    }
  }
  return description;
}

void ScenarioJudge::onChaosRecord(std::size_t node, const nodeMetric& m) {
  // A pass publishes the fleet in order: its first node opens the next one.
  if (node == 0) {
    // Closes the pass before, now that its changes are complete. On the very first record the list
    // is empty and judgePass finds nothing. A pass whose first node is not heard is joined to the
    // one before it.
    judgePass(passChanges_, pass_, findings_);
    passChanges_.clear();
    ++pass_;
  }
  std::uint32_t faults = faultsShown(node, m);
  // Judged against the node with its shown faults, so a faulted value is no mismatch by itself,
  // while one that fits neither the node's range nor a fault still is.
  judgeRecord(withFaults(node, faults), m);
  // A node's first record has nothing to be compared with. Without this test, faults already
  // present when the watcher joined would count as changes.
  if (seen_[node] && faults != lastFaults_[node]) {
    passChanges_.push_back({node, lastFaults_[node], faults});
    changed_ = true;
  }
  lastFaults_[node] = faults;
}

// Checks the rule of a chaos pass: at most one node changes, and it either gains exactly one fault
// or loses all it had. The findings go to `found`, which is the judge's own list while records
// arrive and verdict's copy at the end.
void ScenarioJudge::judgePass(const std::vector<Change>& changes, std::int64_t pass,
                              Findings& found) const {
  std::string where = "проход " + std::to_string(pass) + ": ";
  if (changes.size() > 1) {
    std::string nodes;
    for (const Change& c : changes) nodes += (nodes.empty() ? "" : ", ") + fleet_[c.node].nodeID;
    // The key leaves out the pass, so repeats are counted together and the text names the first
    // pass where it happened.
    found.note("several nodes changed",
               aboutNode("several-changed", "", where + "изменились сразу " + nodes));
    return;
  }
  if (changes.empty()) return;
  const Change& c = changes.front();
  // The masks split the change into bits that appeared and bits that went. From 011 to 111 the
  // gain is 100 and the loss 0, one step. From 011 to 001 one fault goes while another stays,
  // which is neither a healing nor a gain and is reported.
  std::uint32_t gained = c.to & ~c.from;
  std::uint32_t lost = c.from & ~c.to;
  bool healed = c.to == 0;
  bool gainedOne = lost == 0 && std::popcount(gained) == 1;
  if (healed || gainedOne) return;
  Mismatch step = aboutNode(
      "not-one-step", fleet_[c.node].nodeID,
      where + fleet_[c.node].nodeID + " изменилась не на один шаг: сбоев было " +
          std::to_string(std::popcount(c.from)) + ", стало " + std::to_string(std::popcount(c.to)) +
          ", добавилось " + std::to_string(std::popcount(gained)) + ", ушло " +
          std::to_string(std::popcount(lost)));
  step.seen = std::to_string(std::popcount(gained) + std::popcount(lost));
  step.expected = "1";
  found.note("change not one step", std::move(step));
}

void ScenarioJudge::onRecord(const nodeMetric& m) {
  std::size_t node = indexOf(m.NodeID);
  // A node outside the scenario is noted under its own id and goes no further: it has no
  // description to be judged by and takes no part in the passes.
  if (node == fleet_.size()) {
    findings_.note(
        "stranger " + m.NodeID,
        aboutNode("stranger", m.NodeID, "нода " + m.NodeID + " не из сценария " + name_));
    return;
  }
  if (kind_ == RunKind::kChaos) {
    onChaosRecord(node, m);
  } else {
    judgeRecord(fleet_[node], m);
  }
  // Set only after the record is judged, because onChaosRecord needs to know whether the node was
  // heard before this one.
  seen_[node] = true;
}

void ScenarioJudge::judgeStaleNode(const NodeTracker& tracker, Duration end,
                                   Findings& found) const {
  // The node the stale run silences.
  if (kStaleNode >= fleet_.size()) return;
  const NodeState* n = tracker.find(fleet_[kStaleNode].nodeID);
  // A node never heard is left to verdict, which reports it as unseen; there is no timing to
  // judge.
  if (n == nullptr || n->records == 0) return;
  const std::string& id = n->id;
  const ConditionTally& stale = n->tally(Condition::kStale);
  if (stale.raised == 0) {
    // A window that ended before the node could go STALE says nothing of
    // the scenario: it is the window that was wrong.
    Duration needed = staleWindowNeeded(tracker.staleLimit(*n));
    // Counted from the node's first record and not from the watcher's start, the same origin the
    // finding's text names.
    Duration watched = end - n->firstAt;
    if (watched < needed) {
      Mismatch tooShort = aboutNode("stale-too-short", id,
                                    "окно слишком короткое, чтобы показать STALE: " + id +
                                        " должна молчать после " + seconds(kStaleAfter) +
                                        " дольше порога " + seconds(tracker.staleLimit(*n)) +
                                        ", нужно не меньше " + seconds(needed) +
                                        " от её первой записи, было " + seconds(watched));
      tooShort.seen = seconds(watched);
      tooShort.expected = seconds(needed);
      found.note("stale too short", std::move(tooShort));
      return;
    }
    found.note("stale never", aboutNode("stale-never", id, id + ": не стала STALE"));
    return;
  }
  // STALE must have been raised once and still hold at the end. There is no return here, so the
  // time of the last record is judged as well.
  if (stale.raised > 1 || !n->on.has(Condition::kStale)) {
    Mismatch kept = aboutNode("stale-kept", id,
                              id + ": не осталась STALE до конца (STALE поднималось " +
                                  countOf(stale.raised, kTimeForms) + ")");
    kept.member = "STALE";
    found.note("stale not kept", std::move(kept));
  }
  Duration spoke = n->lastAt - n->firstAt;
  Duration period = n->gaps.median();
  // Records come only on ticks, so the last one may precede the moment of silence by up to a
  // period. Were kStaleAfter 20 s, the period 6 s and the slack 1 s, a last record from 13 s to 21
  // s after the first would be accepted.
  bool early = spoke < kStaleAfter - period - kStaleTimingSlack;
  if (early || spoke > kStaleAfter + kStaleTimingSlack) {
    std::string why = id + ": последняя запись через " + seconds(spoke) +
                      " после первой, ожидалось около " + seconds(kStaleAfter);
    // The node falls silent a fixed time after the run's start, so a
    // watcher that missed the start sees it speak for less.
    if (early) {
      why +=
          "; похоже, наблюдатель запущен позже эмулятора: запустите сначала наблюдатель, "
          "потом эмулятор";
    }
    Mismatch timing = aboutNode("stale-timing", id, why);
    timing.seen = seconds(spoke);
    timing.expected = seconds(kStaleAfter);
    found.note("stale timing", std::move(timing));
  }
}

void ScenarioJudge::judgeChaosShown(Findings& found) const {
  if (changed_) return;
  // A pass can be compared only with the one before it, so ten passes give nine comparisons. The
  // test keeps the count at 0 before the first pass.
  std::int64_t compared = pass_ > 0 ? pass_ - 1 : 0;
  // The same lack of change is blamed on the scenario after enough passes, and on the length of
  // the window before that.
  if (compared >= kChaosPassesToShow) {
    Mismatch never = aboutNode("chaos-never", "",
                               "за " + countOf(compared, kPassForms) +
                                   " ни одна нода не изменилась, а в хаосе так бывает реже, "
                                   "чем в 0.1 % окон");
    never.seen = std::to_string(compared);
    found.note("chaos never", std::move(never));
  } else {
    Mismatch tooShort =
        aboutNode("chaos-too-short", "",
                  "окно слишком короткое, чтобы показать хаос: " + countOf(compared, kPassForms) +
                      " без изменений, нужно не меньше " + std::to_string(kChaosPassesToShow));
    tooShort.seen = std::to_string(compared);
    tooShort.expected = std::to_string(kChaosPassesToShow);
    found.note("chaos too short", std::move(tooShort));
  }
}

std::vector<Mismatch> ScenarioJudge::verdict(const NodeTracker& tracker, Duration end) const {
  // Findings about the end of the window go into a copy, so the judge keeps only what the records
  // showed and a later verdict does not count them twice.
  Findings found = findings_;
  // The last pass is still open, since only the first node of a next pass would have closed it.
  if (kind_ == RunKind::kChaos) judgePass(passChanges_, pass_, found);
  for (std::size_t i = 0; i < fleet_.size(); ++i) {
    const std::string& id = fleet_[i].nodeID;
    const NodeState* n = tracker.find(id);
    // The tracker can know a node without having a record of it, so finding the node is not
    // enough. The rest of the loop is skipped, as a node never heard has no STALE to judge.
    if (n == nullptr || n->records == 0) {
      found.note("unseen " + id, aboutNode("unseen", id, id + ": ни одной записи"));
      continue;
    }
    // Only this one node of a stale run may go STALE; judgeStaleNode looks at it separately. For
    // any other node a single raising is already a finding, even if it was cleared later.
    bool silenced = kind_ == RunKind::kStale && i == kStaleNode;
    std::int64_t stale = n->tally(Condition::kStale).raised;
    if (!silenced && stale > 0) {
      Mismatch extra =
          aboutNode("stale-extra", id,
                    id + ": STALE (" + countOf(stale, kTimeForms) + "), которого сценарий не даёт");
      extra.member = "STALE";
      found.note("stale " + id, std::move(extra));
    }
  }
  if (kind_ == RunKind::kStale) judgeStaleNode(tracker, end, found);
  if (kind_ == RunKind::kChaos) judgeChaosShown(found);
  return found.items();
}

}  // namespace emu

/*
 * Turns the finished figures into the exit status and ranks nodes for the end summary. Both only
 * read the figures, which must be complete by then.
 */
#include "cmd/watch/core/summary.h"

#include "lib/exit_status.h"

namespace emu {

namespace {

// Conditions that held at the same time are each counted in full, so the sum can exceed the
// window.
Duration timeUnderConditions(const NodeSummary& n) {
  Duration total = 0;
  for (const NodeSummary::Tally& t : n.conditions) total += t.total;
  return total;
}

std::int64_t timesRaised(const NodeSummary& n) {
  std::int64_t total = 0;
  for (const NodeSummary::Tally& t : n.conditions) total += t.raised;
  return total;
}

}  // namespace

int Summary::exitStatus() const {
  // Comes first because such a run also has heardNothing() true and would otherwise report a
  // failed check.
  if (neverConnected) return kExitFailure;
  bool unseen = outages > 0 || pauses > 0 || waitedForServer > 0 || heardNothing() ||
                !missingAtEnd.empty();
  return unseen || violations > 0 || !mismatches.empty() || !failedOn.empty() ? kExitCheckFailed
                                                                              : kExitSuccess;
}

// Equal times fall back to how often conditions were raised before the id decides. The id makes
// the order definite for nodes alike in all figures.
bool worseFirst(const NodeSummary& a, const NodeSummary& b) {
  if (a.violations != b.violations) return a.violations > b.violations;
  Duration ta = timeUnderConditions(a), tb = timeUnderConditions(b);
  if (ta != tb) return ta > tb;
  std::int64_t ra = timesRaised(a), rb = timesRaised(b);
  if (ra != rb) return ra > rb;
  return a.id < b.id;
}

}  // namespace emu

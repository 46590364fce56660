// The watcher's own pauses: a stop (SIGSTOP, Ctrl+Z, a debugger) or a
// frozen machine leaves the watcher blind while the fleet goes on, and on
// its return every node would look silent for the length of the pause. A
// jump of the watcher's monotonic clock between two of its looks that is
// longer than it tolerates is therefore its own outage, as a lost
// connection is: every node is given its limit afresh from the return, and
// the window counts the jump as time it did not see.
//
// What is tolerated is the longer of kPauseFloorTicks looks and a
// kPauseLimitShare-th of the shortest stale limit in force:
// - the floor, five of the run loop's 200 ms ticks, is a second: a tick
//   that also waits its length for a slow reader, and a busy machine's
//   scheduling delays, stay well under it, so that a busy watcher is not
//   taken for a stopped one and its window failed for it;
// - a quarter of the limit: a node on time under the automatic limit has
//   been silent for at most a third of its limit, so a jump the watcher
//   lets pass cannot make it STALE once the limit is 1.5 s or more (a
//   period of 500 ms or more); with a fixed -stale it leaves three quarters
//   of the limit to a node's own period. Under 1.5 s the floor is the
//   longer, and a stop shorter than it may still make a node near its
//   limit STALE: a busy watcher's window failed for nothing would cost
//   more.

#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "lib/duration.h"

namespace emu {

constexpr int kPauseFloorTicks = 5;
constexpr int kPauseLimitShare = 4;

// How long a pause of the watcher stays in the table's header: as long as
// a node's last violation keeps its line, to be read on a screen looked at
// now and then.
constexpr Duration kPauseTold = 60 * kSecond;

// The longest jump between two looks that is no pause.
Duration pauseTolerance(Duration tick, Duration shortestLimit);

struct Pause {
  Duration lasted = 0;   // from the look before it to the look after it
  Duration endedAt = 0;  // monotonic: the look after it
};

// The looks of one watch and the pauses between them. `tick` is the period
// the caller looks at; 0 for a caller whose looks follow no period, whose
// jumps are never pauses.
class PauseWatch {
 public:
  explicit PauseWatch(Duration tick) : tick_(tick) {}

  // A look at `now`: the pause that ended with it, if the jump since the
  // last look was one. The first look has none before it. The shortest
  // limit is asked for only when the jump passes the floor, so that a
  // watch of many nodes does not look for it on every tick.
  std::optional<Pause> look(Duration now, const std::function<Duration()>& shortestLimit);
  // The measure starts afresh at `now`, without a look: what came before is
  // told otherwise (an outage of the watcher's connection).
  void restart(Duration now);

  std::int64_t count() const { return count_; }
  Duration total() const { return total_; }
  // The last pause, if it ended less than kPauseTold before `now`.
  std::optional<Pause> recent(Duration now) const;

 private:
  Duration tick_;
  std::optional<Duration> lastLook_;
  std::int64_t count_ = 0;
  Duration total_ = 0;
  std::optional<Pause> last_;
};

}  // namespace emu

// -stream: what the watcher does with the JetStream stream it is to keep
// the watched subject in, judged from what the server says of it. Use it
// when it keeps every subject watched, make it when it is missing, and
// refuse it, saying what is wrong and what to do, when it cannot serve:
// the server has no JetStream, the stream keeps other subjects, or it is
// full and refuses new records.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/duration.h"

namespace emu {

// What the server says of the stream, as the watcher asked for it.
struct StreamFacts {
  bool jetStream = true;  // the server has JetStream enabled
  bool exists = false;
  std::vector<std::string> subjects;  // the subjects it keeps
  std::int64_t maxBytes = -1;         // -1: no limit
  std::uint64_t bytes = 0;
  bool discardNew = false;   // full, it refuses new records instead of dropping old ones
  Duration firstStored = 0;  // wall clock, when its first record was stored; 0: it has none
};

// The bounds of a stream the watcher makes.
struct StreamBounds {
  Duration maxAge = 0;
  std::int64_t maxBytes = 0;
  int replicas = 1;  // copies kept by the servers of a cluster
};

enum class StreamStep { kUse, kMake, kRefuse };

struct StreamPlan {
  StreamStep step = StreamStep::kUse;
  std::string why;  // kRefuse: what is wrong and what to do, in the watcher's words
};

StreamPlan planStream(const StreamFacts& facts, std::string_view stream, std::string_view subject);

// The line that tells what the watcher made.
std::string streamMadeText(std::string_view stream, std::string_view subject,
                           const StreamBounds& bounds);

}  // namespace emu

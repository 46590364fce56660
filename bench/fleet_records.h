// Records of a fleet of any size for the watcher's benchmarks: node ids
// "pbx-01".."pbx-03" for three nodes, "node-00000".. for more, values drawn
// by the emulator's own generators from the base fleet, payloads written by
// its own encoder, time stamps set to now and movable in place.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct FleetRecord {
  std::string subject;
  std::string payload;
  std::size_t tsAt;  // where the ten digits of ts begin in the payload
};

// `count` records cycling over `nodes` node ids.
std::vector<FleetRecord> fleetRecords(std::size_t nodes, std::size_t count);

// Rewrites every record's ts to `seconds` (ten digits).
void restamp(std::vector<FleetRecord>& records, std::int64_t seconds);

}  // namespace bench

/*
 * Encodes every payload once up front and remembers where its time stamp digits sit, so restamp
 * can later overwrite them without encoding again.
 */
#include "bench/fleet_records.h"

#include <cstdio>
#include <ctime>

#include "lib/node.h"
#include "lib/wire.h"

namespace bench {

namespace {

std::string nodeID(std::size_t nodes, std::size_t i) {
  char id[32];
  if (nodes <= 3) {
    std::snprintf(id, sizeof id, "pbx-%02zu", i + 1);
  } else {
    std::snprintf(id, sizeof id, "node-%05zu", i);
  }
  return id;
}

}  // namespace

std::vector<FleetRecord> fleetRecords(std::size_t nodes, std::size_t count) {
  emu::Fleet base = emu::scenarioNormal();
  std::vector<FleetRecord> records;
  records.reserve(count);
  std::int64_t now = std::time(nullptr);
  for (std::size_t k = 0; k < count; ++k) {
    // With 5 nodes, record 7 goes to node 2 again; nodes must not be 0 unless count is.
    std::size_t i = k % nodes;
    emu::nodeSpec node = base[i % base.size()];
    node.nodeID = nodeID(nodes, i);
    emu::nodeMetric m = emu::generate(node);
    m.TS = now;
    std::string payload, error;
    emu::encodePayload(m, payload, error);
    // The 5 is the length of the quoted key and its colon.
    std::size_t tsAt = payload.find("\"ts\":") + 5;
    records.push_back({emu::subjectFor(node.nodeID), std::move(payload), tsAt});
  }
  return records;
}

void restamp(std::vector<FleetRecord>& records, std::int64_t seconds) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(seconds));
  // Overwrites as many characters as the new number has, so the JSON stays intact only while old
  // and new stamps are equally wide.
  for (FleetRecord& r : records) r.payload.replace(r.tsAt, static_cast<std::size_t>(n), digits);
}

}  // namespace bench

// Loopback nats-servers that form one cluster, each with a monitoring port.

#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/nats_server.h"

namespace emu::testing {

class Cluster {
 public:
  // `clusterOptions` go into each member's cluster block, e.g.
  // "no_advertise: true". With JetStream each member keeps its own store and
  // has a name, which a JetStream cluster needs.
  explicit Cluster(std::size_t size, const std::string& clusterOptions = "",
                   JetStream jetStream = JetStream::kOff);

  std::size_t size() const { return members_.size(); }
  NatsServer& server(std::size_t i) { return *members_[i]; }
  int monitorPort(std::size_t i) const { return monitorPorts_[i]; }

  // Waits until every member has a route to each of the others.
  bool waitFormed(std::chrono::milliseconds timeout) const;

  // The running member that holds the emulator's connection, when exactly
  // one does.
  std::optional<std::size_t> memberWithThePublisher() const;

 private:
  std::vector<std::unique_ptr<NatsServer>> members_;
  std::vector<int> monitorPorts_;
};

}  // namespace emu::testing

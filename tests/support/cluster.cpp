/*
 * Builds a cluster of NATS servers on loopback and asks their monitoring ports about its state.
 * The constructor picks every port before it writes a config, since each member's config names the
 * route ports of the others. The two queries read the monitors by the same index as the members,
 * so both vectors must stay in step.
 */
#include "tests/support/cluster.h"

#include "tests/support/loopback.h"
#include "tests/support/monitoring.h"
#include "tests/support/wait.h"

namespace emu::testing {

Cluster::Cluster(std::size_t size, const std::string& clusterOptions, JetStream jetStream) {
  // With size 3, member 1 gets ports[1] for its server, ports[4] for routes and ports[7] for
  // monitoring.
  std::vector<int> ports = distinctFreePorts(3 * size);
  for (std::size_t i = 0; i < size; ++i) {
    std::string routes;
    for (std::size_t j = 0; j < size; ++j) {
      if (j == i) continue;
      if (!routes.empty()) routes += ", ";
      routes += "nats-route://127.0.0.1:" + std::to_string(ports[size + j]);
    }
    monitorPorts_.push_back(ports[2 * size + i]);
    std::string config =
        "server_name: m" + std::to_string(i) +
        "\nhttp: 127.0.0.1:" + std::to_string(monitorPorts_.back()) +
        "\ncluster { name: c, listen: 127.0.0.1:" + std::to_string(ports[size + i]) +
        ", routes: [" + routes + "]" + (clusterOptions.empty() ? "" : ", " + clusterOptions) + " }";
    members_.push_back(std::make_unique<NatsServer>(config, ports[i], jetStream));
  }
}

bool Cluster::waitFormed(std::chrono::milliseconds timeout) const {
  auto formed = [&] {
    for (int port : monitorPorts_) {
      if (jsonNumber(monitor(port, "/routez"), "num_routes") !=
          static_cast<long long>(size() - 1)) {
        return false;
      }
    }
    return true;
  };
  return waitUntil(formed, timeout);
}

std::optional<std::size_t> Cluster::memberWithThePublisher() const {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < size(); ++i) {
    if (!members_[i]->running()) continue;
    long long n = publishersOn(monitorPorts_[i]);
    // A negative count, two publishers on one member, or one on each of two members gives no
    // answer.
    if (n < 0 || n > 1 || (n == 1 && found)) return std::nullopt;
    if (n == 1) found = i;
  }
  return found;
}

}  // namespace emu::testing

/*
 * Publishes a set of node records over and over from a background thread. The constructor starts
 * the thread, each pass restamps and sends every record and then flushes, and the destructor sets
 * the stop flag, wakes the thread and joins it.
 */
#include "tests/support/fleet.h"

#include <nats/nats.h>

#include <gtest/gtest.h>

#include <ctime>

#include "lib/wire.h"
#include "tests/support/sample_metric.h"

namespace emu::testing {

std::vector<nodeMetric> soundFleet(const std::string& prefix, int count) {
  std::vector<nodeMetric> nodes;
  for (int i = 1; i <= count; ++i) {
    std::string number = std::to_string(i);
    nodeMetric m = sampleMetric();
    // Pads to three digits, so 7 gives "007"; from 1000 on the number is used whole.
    m.NodeID = prefix + std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number;
    nodes.push_back(m);
  }
  return nodes;
}

// The thread uses the other members at once, so `thread_` must stay the last one declared: members
// are initialised in declaration order.
Fleet::Fleet(const std::string& url, std::vector<nodeMetric> nodes,
             std::chrono::milliseconds period)
    : url_(url), nodes_(std::move(nodes)), period_(period), thread_([this] { publishAll(); }) {}

Fleet::~Fleet() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Fleet::publishAll() {
  natsConnection* nc = nullptr;
  if (natsConnection_ConnectTo(&nc, url_.c_str()) != NATS_OK) {
    ADD_FAILURE() << "the fleet cannot connect to " << url_;
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    for (nodeMetric& m : nodes_) {
      m.TS = std::time(nullptr);
      std::string payload, error;
      if (!encodePayload(m, payload, error)) continue;
      std::string subject = "korvo.metrics." + m.NodeID;
      natsConnection_Publish(nc, subject.c_str(), payload.data(), static_cast<int>(payload.size()));
    }
    natsConnection_FlushTimeout(nc, 5000);
    // The lock is held through a pass and released only in this wait, so the destructor can set
    // the flag only between passes. The predicate ends the wait early on a stop and ignores
    // spurious wakeups.
    wake_.wait_for(lock, period_, [this] { return stop_; });
  }
  lock.unlock();
  natsConnection_Destroy(nc);
}

}  // namespace emu::testing

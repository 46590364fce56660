// A fleet of nodes as many producers would publish it: each node's record
// on its own subject, stamped now, over and over from a thread of its own
// until the fleet is destroyed. The records are the test's: it sets each
// node's values (and any id, however odd) before the fleet starts.

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/node.h"

namespace emu::testing {

// `count` sound records of ids prefix + 001, 002, ...
std::vector<nodeMetric> soundFleet(const std::string& prefix, int count);

class Fleet {
 public:
  Fleet(const std::string& url, std::vector<nodeMetric> nodes, std::chrono::milliseconds period);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

 private:
  void publishAll();

  std::string url_;
  std::vector<nodeMetric> nodes_;
  std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace emu::testing

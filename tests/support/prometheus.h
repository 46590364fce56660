// Debian's real prometheus on a free loopback port, with its own config and
// data directory: it scrapes the given targets every second, evaluates the
// shipped alerting rules every second with each `for:` shortened, and
// answers what /api/v1/alerts holds. It is stopped, and its directory
// removed, when the object goes.

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace emu::testing {

struct ScrapeTarget {
  std::string job;  // the job label the target's series carry
  int port = 0;     // 127.0.0.1:port/metrics
};

struct Alert {
  std::string name;
  std::string node;   // empty for an alert of the watcher itself
  std::string state;  // "pending" or "firing"
  std::string job;
};

class Prometheus {
 public:
  // `holdFor` replaces every `for:` of the rules, e.g. "1s".
  Prometheus(const std::vector<ScrapeTarget>& targets, const std::string& holdFor);
  ~Prometheus();
  Prometheus(const Prometheus&) = delete;
  Prometheus& operator=(const Prometheus&) = delete;

  int port() const { return port_; }
  // Every alert pending or firing now; empty as well when it did not answer.
  std::vector<Alert> alerts() const;

 private:
  int port_;
  std::string dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace emu::testing

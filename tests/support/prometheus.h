// Debian's real prometheus, and its Alertmanager, each on a free loopback
// port with its own config and data directory, stopped, and the directory
// removed, when the object goes.
//
// Prometheus scrapes the given targets every second, evaluates the shipped
// alerting rules every second with each `for:` shortened, sends its alerts
// to an Alertmanager when given one, and answers what /api/v1/alerts holds
// and what an instant query gives. The Alertmanager runs alone (no cluster
// peers) and sends nothing on: the test reads the alerts it holds through
// its API, /api/v2/alerts, as one deduplicated from what Prometheus sent.

#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace emu::testing {

// Targets of the same job are scraped as the instances of one job, as two
// watchers of one fleet are.
struct ScrapeTarget {
  std::string job;  // the job label the target's series carry
  int port = 0;     // 127.0.0.1:port/metrics
};

struct Alert {
  std::string name;
  std::string node;   // empty for an alert of the watcher itself
  std::string state;  // "pending" or "firing"
  std::string job;
  std::string severity;
  std::string activeAt;  // when it went pending: a new one each time it started again
};

// How the shipped rules' `for:` holds are shortened for a test.
class Holds {
 public:
  // Every hold lasts `hold`: quick alerts, all alike.
  static Holds allOf(std::chrono::milliseconds hold);
  // Each hold scaled so that a minute of it lasts `minute`: their order and
  // ratios stay, which the hand-overs from one alert to another rest on.
  static Holds perMinute(std::chrono::milliseconds minute);

  // What a shipped hold (a `for:` of the rules) lasts here.
  std::chrono::milliseconds of(std::chrono::milliseconds shipped) const;

 private:
  Holds(bool scaled, std::chrono::milliseconds figure) : scaled_(scaled), figure_(figure) {}

  bool scaled_;
  std::chrono::milliseconds figure_;  // the hold, or what a minute lasts
};

class Prometheus {
 public:
  // `alertmanagerPort`, when not 0, is the Alertmanager on 127.0.0.1 it
  // sends its alerts to.
  Prometheus(const std::vector<ScrapeTarget>& targets, const Holds& holds,
             int alertmanagerPort = 0);
  ~Prometheus();
  Prometheus(const Prometheus&) = delete;
  Prometheus& operator=(const Prometheus&) = delete;

  int port() const { return port_; }
  // Every alert pending or firing now; empty as well when it did not answer.
  std::vector<Alert> alerts() const;
  // How many series the PromQL instant query `expr` gives now; 0 as well
  // when it did not answer.
  std::size_t seriesOf(const std::string& expr) const;
  // How long the alert of that name holds before it fires, as this
  // Prometheus evaluates it (the longest, when several rules give it); 0
  // when it has no such alert.
  std::chrono::milliseconds holdOf(const std::string& alert) const;

 private:
  int port_;
  std::string dir_;
  std::unique_ptr<ChildProcess> process_;
};

using Labels = std::map<std::string, std::string>;

class Alertmanager {
 public:
  Alertmanager();
  ~Alertmanager();
  Alertmanager(const Alertmanager&) = delete;
  Alertmanager& operator=(const Alertmanager&) = delete;

  int port() const { return port_; }
  // The labels of every alert it holds now, inhibited and silenced ones
  // included; empty as well when it did not answer.
  std::vector<Labels> alerts() const;

 private:
  int port_;
  std::string dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace emu::testing

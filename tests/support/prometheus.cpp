#include "tests/support/prometheus.h"

#include <signal.h>
#include <simdjson.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/support/http.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace emu::testing {

namespace {

// The rules as shipped, with every hold shortened and the watchers' job
// (emulator-watch in the file, as the README sets it) made the test's jobs,
// as a user with other job names is told to.
std::string shippedRulesWithHold(const std::string& holdFor,
                                 const std::vector<ScrapeTarget>& targets) {
  std::ifstream in(SHIPPED_RULES);
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) throw std::runtime_error("no rules at " SHIPPED_RULES);
  std::string jobs;
  for (const ScrapeTarget& t : targets) jobs += (jobs.empty() ? "" : "|") + t.job;
  std::string held =
      std::regex_replace(text.str(), std::regex("for: [0-9a-z]+"), "for: " + holdFor);
  return std::regex_replace(held, std::regex("job=\"emulator-watch\""), "job=~\"" + jobs + "\"");
}

std::string config(const std::vector<ScrapeTarget>& targets) {
  std::string c =
      "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
      "rule_files:\n  - rules.yml\nscrape_configs:\n";
  for (const ScrapeTarget& t : targets) {
    c += "  - job_name: " + t.job +
         "\n    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(t.port) + "']\n";
  }
  return c;
}

std::string member(simdjson::dom::element object, const char* key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) return {};
  return std::string(value);
}

}  // namespace

Prometheus::Prometheus(const std::vector<ScrapeTarget>& targets, const std::string& holdFor)
    : port_(freeLoopbackPort()) {
  char dir[] = "/tmp/emulator-prometheus-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = dir;
  std::ofstream(dir_ + "/rules.yml") << shippedRulesWithHold(holdFor, targets);
  std::ofstream(dir_ + "/prometheus.yml") << config(targets);
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      PROMETHEUS_BINARY, "--config.file=" + dir_ + "/prometheus.yml",
      "--storage.tsdb.path=" + dir_ + "/data",
      "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"});
  bool ready = waitUntil(
      [&] {
        auto answer = httpGet(port_, "/-/ready");
        return answer && answer->status == 200;
      },
      30s);
  if (!ready) throw std::runtime_error("prometheus did not start: " + process_->stderrText());
}

Prometheus::~Prometheus() {
  process_->signal(SIGTERM);
  process_->wait(10s);
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<Alert> Prometheus::alerts() const {
  std::vector<Alert> found;
  auto answer = httpGet(port_, "/api/v1/alerts");
  if (!answer || answer->status != 200) return found;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(answer->body).get(doc) != simdjson::SUCCESS) return found;
  simdjson::dom::array list;
  if (doc["data"]["alerts"].get_array().get(list) != simdjson::SUCCESS) return found;
  for (simdjson::dom::element a : list) {
    simdjson::dom::element labels = a["labels"];
    found.push_back({member(labels, "alertname"), member(labels, "node"), member(a, "state"),
                     member(labels, "job")});
  }
  return found;
}

}  // namespace emu::testing

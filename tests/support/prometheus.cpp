/*
 * Starts a Prometheus or an Alertmanager on a free port with generated config files, and reads its
 * state back over its HTTP API. For Prometheus the shipped rules are rewritten first: Holds
 * computes the new `for:` times, and the targets' jobs replace the job name in the selectors. Both
 * constructors return only once the server reports ready, so the query methods can be called at
 * once. Those methods parse the JSON answer afresh on each call and turn a failed request or an
 * unexpected shape into an empty or zero result, which a caller cannot tell from a true one.
 */
#include "tests/support/prometheus.h"

#include <signal.h>
#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "lib/duration.h"
#include "tests/support/http.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace emu::testing {

// With scaled_ false, figure_ is the hold itself and the shipped value is ignored.
Holds Holds::allOf(std::chrono::milliseconds hold) { return Holds(false, hold); }

Holds Holds::perMinute(std::chrono::milliseconds minute) { return Holds(true, minute); }

std::chrono::milliseconds Holds::of(std::chrono::milliseconds shipped) const {
  if (!scaled_) return figure_;
  // Multiplying before dividing keeps the precision of the whole-number arithmetic. With
  // perMinute(2s), a shipped 90 s becomes 90000 * 2000 / 60000 = 3000 ms.
  return shipped * figure_.count() / std::chrono::milliseconds(1min).count();
}

namespace {

// The hold of a `for:` in the rules, "1m30s".
std::chrono::milliseconds shippedHold(const std::string& text) {
  std::optional<Duration> hold = parseDuration(text);
  if (!hold) throw std::runtime_error("a hold of the rules the test cannot read: for: " + text);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(*hold));
}

// The targets' jobs, each once, in the order they first come.
std::vector<std::string> jobsOf(const std::vector<ScrapeTarget>& targets) {
  std::vector<std::string> jobs;
  for (const ScrapeTarget& t : targets) {
    if (std::find(jobs.begin(), jobs.end(), t.job) == jobs.end()) jobs.push_back(t.job);
  }
  return jobs;
}

// The rules as shipped, with every hold shortened and the watchers' job
// (emulator-watch in the file, as the README sets it) made the test's jobs,
// as a user with other job names is told to.
std::string shippedRulesWithHolds(const Holds& holds, const std::vector<ScrapeTarget>& targets) {
  std::ifstream in(SHIPPED_RULES);
  std::stringstream text;
  text << in.rdbuf();
  const std::string rules = text.str();
  // A file that cannot be opened also ends up as empty text, so this check covers both cases.
  if (rules.empty()) throw std::runtime_error("no rules at " SHIPPED_RULES);
  std::string held;
  // Only spaces may stand between the line break and `for:`, which is what leaves out commented
  // lines. The first group keeps the break and the indentation, so that they can be written back
  // unchanged.
  const std::regex hold("(\n +for: )([0-9a-z]+)");  // a rule's key, not a comment's words
  // Marks how far `rules` has been copied into `held`. The matches point into `rules` too, so that
  // string must not change during the loop.
  auto copied = rules.cbegin();
  for (std::sregex_iterator it(rules.cbegin(), rules.cend(), hold), end; it != end; ++it) {
    held.append(copied, (*it)[0].first);
    // With perMinute(2s), "for: 1m30s" comes out as "for: 3000ms".
    held += (*it)[1].str() + std::to_string(holds.of(shippedHold((*it)[2].str())).count()) + "ms";
    copied = (*it)[0].second;
  }
  // The text after the last match, or the whole file when no hold matched.
  held.append(copied, rules.cend());
  std::string jobs;
  for (const std::string& job : jobsOf(targets)) jobs += (jobs.empty() ? "" : "|") + job;
  // The equality matcher becomes a regular expression one, so that one selector covers several
  // jobs: for jobs a and b it reads job=~"a|b".
  return std::regex_replace(held, std::regex("job=\"emulator-watch\""), "job=~\"" + jobs + "\"");
}

std::string prometheusConfig(const std::vector<ScrapeTarget>& targets, int alertmanagerPort) {
  std::string c =
      "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
      "rule_files:\n  - rules.yml\n";
  if (alertmanagerPort != 0) {
    c += "alerting:\n  alertmanagers:\n    - static_configs:\n        - targets: ['127.0.0.1:" +
         std::to_string(alertmanagerPort) + "']\n";
  }
  c += "scrape_configs:\n";
  // Prometheus refuses a config that names a job twice, so targets sharing a job are gathered
  // under one entry.
  for (const std::string& job : jobsOf(targets)) {
    c += "  - job_name: " + job + "\n    static_configs:\n      - targets:\n";
    for (const ScrapeTarget& t : targets) {
      if (t.job == job) c += "          - '127.0.0.1:" + std::to_string(t.port) + "'\n";
    }
  }
  return c;
}

// One route to one receiver that sends nothing: what the test reads is the
// alerts held, not what a receiver was sent.
const char kAlertmanagerConfig[] = "route:\n  receiver: held\nreceivers:\n  - name: held\n";

// `text` as a URL's query value.
std::string urlEncoded(const std::string& text) {
  std::string encoded;
  // The unsigned type matters: isalnum is undefined for negative values, which a plain char can
  // give for bytes above 127.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the closing zero; '{' becomes %7B.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    }
  }
  return encoded;
}

// Gives a string member, or an empty string when it is absent or not a string: simdjson carries
// the error of a failed lookup along to the final get. The result is a copy, since the view points
// into memory the parser owns.
std::string member(simdjson::dom::element object, const char* key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) return {};
  return std::string(value);
}

// A directory of its own for a server's config and data.
std::string madeDirectory(const char* name) {
  std::string path = std::string("/tmp/emulator-") + name + "-XXXXXX";
  // mkdtemp replaces the X's in place, so afterwards `path` holds the name of the directory it
  // made.
  if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return path;
}

// Starts the server of `argv` and waits until its /-/ready answers 200.
std::unique_ptr<ChildProcess> startedUntilReady(std::vector<std::string> argv, int port) {
  // Copied now because argv is moved away on the next line, and the error message below still
  // needs the name.
  std::string name = argv.front();
  auto process = std::make_unique<ChildProcess>(std::move(argv));
  bool ready = waitUntil(
      [&] {
        // No answer is expected while the server is still opening its port, so a failed request
        // just means another try until the time is up.
        auto answer = httpGet(port, "/-/ready");
        return answer && answer->status == 200;
      },
      30s);
  if (!ready) throw std::runtime_error(name + " did not start: " + process->stderrText());
  return process;
}

// Asks the server to end and waits for it before removing the directory, so that it is not still
// writing there. Errors of the removal are ignored, as this runs in destructors.
void stopAndRemove(std::unique_ptr<ChildProcess>& process, const std::string& dir) {
  process->signal(SIGTERM);
  process->wait(10s);
  process.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

Prometheus::Prometheus(const std::vector<ScrapeTarget>& targets, const Holds& holds,
                       int alertmanagerPort)
    : port_(freeLoopbackPort()), dir_(madeDirectory("prometheus")) {
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the server starts and reads them.
  std::ofstream(dir_ + "/rules.yml") << shippedRulesWithHolds(holds, targets);
  std::ofstream(dir_ + "/prometheus.yml") << prometheusConfig(targets, alertmanagerPort);
  process_ = startedUntilReady(
      {PROMETHEUS_BINARY, "--config.file=" + dir_ + "/prometheus.yml",
       "--storage.tsdb.path=" + dir_ + "/data",
       "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"},
      port_);
}

Prometheus::~Prometheus() { stopAndRemove(process_, dir_); }

std::vector<Alert> Prometheus::alerts() const {
  std::vector<Alert> found;
  auto answer = httpGet(port_, "/api/v1/alerts");
  if (!answer || answer->status != 200) return found;
  // The parser owns the memory that doc and the elements taken from it refer to, so it has to
  // outlive the loop below.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(answer->body).get(doc) != simdjson::SUCCESS) return found;
  simdjson::dom::array list;
  if (doc["data"]["alerts"].get_array().get(list) != simdjson::SUCCESS) return found;
  for (simdjson::dom::element a : list) {
    simdjson::dom::element labels = a["labels"];
    // The values follow the order of Alert's fields. State and activeAt belong to the alert
    // itself, the rest are labels.
    found.push_back({member(labels, "alertname"), member(labels, "node"), member(a, "state"),
                     member(labels, "job"), member(labels, "severity"), member(a, "activeAt")});
  }
  return found;
}

std::size_t Prometheus::seriesOf(const std::string& expr) const {
  // PromQL uses braces, quotes and blanks, which cannot stand in a query string as they are.
  auto answer = httpGet(port_, "/api/v1/query?query=" + urlEncoded(expr));
  if (!answer || answer->status != 200) return 0;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(answer->body).get(doc) != simdjson::SUCCESS) return 0;
  simdjson::dom::array result;
  if (doc["data"]["result"].get_array().get(result) != simdjson::SUCCESS) return 0;
  return result.size();
}

// Takes the hold from the running server's own rules and not from Holds, so it shows what the
// rewritten file led to.
std::chrono::milliseconds Prometheus::holdOf(const std::string& alert) const {
  std::chrono::milliseconds longest{0};
  auto answer = httpGet(port_, "/api/v1/rules?type=alert");
  if (!answer || answer->status != 200) return longest;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  simdjson::dom::array groups;
  if (parser.parse(answer->body).get(doc) != simdjson::SUCCESS ||
      doc["data"]["groups"].get_array().get(groups) != simdjson::SUCCESS) {
    return longest;
  }
  for (simdjson::dom::element group : groups) {
    simdjson::dom::array rules;
    if (group["rules"].get_array().get(rules) != simdjson::SUCCESS) continue;
    for (simdjson::dom::element rule : rules) {
      double seconds = 0;
      if (member(rule, "name") != alert ||
          rule["duration"].get_double().get(seconds) != simdjson::SUCCESS) {
        continue;
      }
      // The API gives seconds, possibly with a fraction: 1.5 becomes 1500 ms. Rounding keeps a
      // floating-point error from costing a millisecond.
      longest = std::max(longest, std::chrono::milliseconds(std::llround(seconds * 1000)));
    }
  }
  return longest;
}

Alertmanager::Alertmanager() : port_(freeLoopbackPort()), dir_(madeDirectory("alertmanager")) {
  std::ofstream(dir_ + "/alertmanager.yml") << kAlertmanagerConfig;
  process_ = startedUntilReady({ALERTMANAGER_BINARY, "--config.file=" + dir_ + "/alertmanager.yml",
                                "--storage.path=" + dir_ + "/data",
                                "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                "--cluster.listen-address=", "--log.level=warn"},
                               port_);
}

Alertmanager::~Alertmanager() { stopAndRemove(process_, dir_); }

std::vector<Labels> Alertmanager::alerts() const {
  std::vector<Labels> found;
  auto answer = httpGet(port_, "/api/v2/alerts");
  if (!answer || answer->status != 200) return found;
  simdjson::dom::parser parser;
  simdjson::dom::array list;
  // Here the answer itself is the array, without the "data" wrapper of the Prometheus API.
  if (parser.parse(answer->body).get_array().get(list) != simdjson::SUCCESS) return found;
  for (simdjson::dom::element a : list) {
    simdjson::dom::object labels;
    // An alert without a labels object is left out, while one bad label value below drops only
    // that label.
    if (a["labels"].get_object().get(labels) != simdjson::SUCCESS) continue;
    Labels l;
    for (auto [key, value] : labels) {
      std::string_view text;
      if (value.get_string().get(text) == simdjson::SUCCESS) l[std::string(key)] = text;
    }
    found.push_back(std::move(l));
  }
  return found;
}

}  // namespace emu::testing

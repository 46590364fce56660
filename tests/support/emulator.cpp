/*
 * Runs the emulator as a child process and turns what it writes into values that tests can
 * compare. Stamped lines of standard error lose their stamp in logMessages and are split into
 * fields by parseSentLine; received messages are split by decodeRecord. The two paths meet in
 * expectedLine, which formats a decoded record into the SentLine its log line should give.
 */
#include "tests/support/emulator.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "tests/support/wait.h"

namespace emu::testing {

std::unique_ptr<ChildProcess> startEmulator(std::vector<std::string> args) {
  args.insert(args.begin(), EMULATOR_BINARY);
  return std::make_unique<ChildProcess>(std::move(args));
}

std::optional<std::size_t> unsentAtStop(const std::string& message) {
  if (message.rfind(kUnsentAtStopPrefix, 0) != 0) return std::nullopt;
  std::string count = message.substr(kUnsentAtStopPrefix.size());
  // Only a plain positive number passes: "0", "007" and "12 records" all give nothing.
  static const std::regex positive("[1-9][0-9]*");
  if (!std::regex_match(count, positive)) return std::nullopt;
  return std::stoul(count);
}

void expectOneStopLineLast(const ChildProcess& p, AfterStop after) {
  std::vector<std::string> lines = p.stderrLines();
  EXPECT_EQ(countContaining(lines, kStopLine), 1u);
  // Leaves this function on an empty log; otherwise size() - 1 below would wrap around.
  ASSERT_FALSE(lines.empty());
  std::size_t last = lines.size() - 1;
  // The count line is optional even where it is allowed, so it is stepped over only when present.
  // `last > 0` makes sure a line is left before it to check.
  if (after == AfterStop::kUnsentCount && last > 0 && unsentAtStop(logMessage(lines[last]))) {
    --last;
  }
  EXPECT_EQ(logMessage(lines[last]), kStopLine)
      << (after == AfterStop::kNothing
              ? "nothing may follow the stop line"
              : "only the count of records not sent may follow the stop line");
}

long long stopAndExpectOrderlyEnd(ChildProcess& p, std::chrono::milliseconds timeout,
                                  AfterStop after) {
  auto signalled = Clock::now();
  p.signal(SIGINT);
  std::optional<ExitStatus> status = p.wait(timeout);
  long long took = millisBetween(signalled, Clock::now());
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the log is
  // still checked after a bad exit.
  EXPECT_TRUE(status && status->exited && status->code == 0)
      << "no orderly end within " << timeout.count() << " ms";
  expectOneStopLineLast(p, after);
  return took;
}

bool hasLogStamp(const std::string& line) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_search(line, stamp);
}

std::string logMessage(const std::string& line) {
  // The stamp takes 20 characters: 10 of date, a space, 8 of time and a space.
  return hasLogStamp(line) ? line.substr(20) : line;
}

std::vector<std::string> logMessages(const ChildProcess& p) {
  std::vector<std::string> out;
  for (const std::string& line : p.stderrLines()) {
    if (hasLogStamp(line)) out.push_back(logMessage(line));
  }
  return out;
}

std::optional<SentLine> parseSentLine(const std::string& message) {
  // The node runs up to the first colon. The last four fields are kept as text, so that a
  // comparison with expectedLine also catches a wrong number of decimals.
  static const std::regex sent(
      "^\\[emulator\\] \xE2\x86\x92 ([^:]+): calls=(-?\\d+)/(-?\\d+) idle=(\\S+)% "
      "load=(\\S+) fail=(\\S+)% status=(\\S+)$");
  std::smatch m;
  if (!std::regex_match(message, m, sent)) return std::nullopt;
  return SentLine{m[1], std::stoll(m[2]), std::stoll(m[3]), m[4], m[5], m[6], m[7]};
}

std::vector<SentLine> sentLines(const ChildProcess& p) {
  std::vector<SentLine> out;
  for (const std::string& message : logMessages(p)) {
    if (auto line = parseSentLine(message)) out.push_back(*line);
  }
  return out;
}

std::vector<SentLine> linesOf(const std::vector<SentLine>& lines, const std::string& node) {
  std::vector<SentLine> out;
  for (const SentLine& l : lines) {
    if (l.node == node) out.push_back(l);
  }
  return out;
}

std::size_t sentCount(const ChildProcess& p, const std::string& node) {
  return linesOf(sentLines(p), node).size();
}

namespace {

std::string unquote(const std::string& raw) {
  // Only the outer quotes go; escapes inside stay as they are in the payload. The size check keeps
  // a lone quote from being cut.
  return raw.size() >= 2 && raw.front() == '"' ? raw.substr(1, raw.size() - 2) : raw;
}

std::string printed(const char* format, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

Record decodeRecord(const Message& m) {
  Record r;
  r.subject = m.subject;
  r.payload = m.payload;
  r.members = flatJSONMembers(m.payload);
  // A member that is absent leaves the field at its default, and of two with the same key the
  // later wins. std::stoll throws on text that is not a number, where strtod gives 0.
  for (const auto& [key, raw] : r.members) {
    if (key == "node_id") r.nodeID = unquote(raw);
    if (key == "status") r.status = unquote(raw);
    if (key == "ts") r.ts = std::stoll(raw);
    if (key == "active_calls") r.activeCalls = std::stoll(raw);
    if (key == "max_calls") r.maxCalls = std::stoll(raw);
    if (key == "idle_cpu") r.idleCPU = std::strtod(raw.c_str(), nullptr);
    if (key == "load_avg") r.loadAvg = std::strtod(raw.c_str(), nullptr);
    if (key == "call_failure_rate") r.callFailureRate = std::strtod(raw.c_str(), nullptr);
  }
  return r;
}

std::vector<Record> decodeAll(const std::vector<Message>& messages) {
  std::vector<Record> out;
  for (const Message& m : messages) out.push_back(decodeRecord(m));
  return out;
}

std::vector<Record> recordsOf(const std::vector<Record>& records, const std::string& node) {
  std::vector<Record> out;
  for (const Record& r : records) {
    if (r.nodeID == node) out.push_back(r);
  }
  return out;
}

SentLine expectedLine(const Record& r) {
  // For example, an idle CPU of 87.46 gives "87", a load of 1.234 gives "1.23" and a failure rate
  // of 0.36 gives "0.4".
  return SentLine{r.nodeID,
                  r.activeCalls,
                  r.maxCalls,
                  printed("%.0f", r.idleCPU),
                  printed("%.2f", r.loadAvg),
                  printed("%.1f", r.callFailureRate),
                  r.status};
}

}  // namespace emu::testing

// Driving the built emulator binary and reading what it writes: the log
// lines on standard error and the records a subscriber receives.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/subscriber.h"

namespace emu::testing {

std::unique_ptr<ChildProcess> startEmulator(std::vector<std::string> args);

// True when the line starts with "YYYY/MM/DD HH:MM:SS ".
bool hasLogStamp(const std::string& line);
// The message of a stamped line, or the line itself when it has no stamp.
std::string logMessage(const std::string& line);
// The messages of all stamped lines.
std::vector<std::string> logMessages(const ChildProcess& p);

// The fields of a "[emulator] → <node>: calls=...status=..." line.
struct SentLine {
  std::string node;
  long long calls = 0, maxCalls = 0;
  std::string idle, load, fail, status;  // the texts as logged
};
std::optional<SentLine> parseSentLine(const std::string& message);
std::vector<SentLine> sentLines(const ChildProcess& p);

// A received record with its members decoded.
struct Record {
  std::string subject;
  std::string payload;
  std::vector<std::pair<std::string, std::string>> members;  // raw values
  std::string nodeID, status;
  long long ts = 0, activeCalls = 0, maxCalls = 0;
  double idleCPU = 0, loadAvg = 0, callFailureRate = 0;
};
Record decodeRecord(const Message& m);
std::vector<Record> decodeAll(const std::vector<Message>& messages);
std::vector<Record> recordsOf(const std::vector<Record>& records, const std::string& node);

// What the log line for this record must say, formatted as the emulator's
// line does (%.0f, %.2f, %.1f).
SentLine expectedLine(const Record& r);

}  // namespace emu::testing

// Driving the built emulator binary and reading what it writes: the log
// lines on standard error and the records a subscriber receives. The lines
// and names below are the documented ones, written out here rather than
// taken from the program, so that the tests check what users are told.

#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/subscriber.h"

namespace emu::testing {

// The fleet, in the order of every pass.
inline const std::vector<std::string> kNodes = {"pbx-01", "pbx-02", "pbx-03"};

// The start line of every scenario but stale and chaos.
inline const std::string kStartLine = "[emulator] запущен, Ctrl+C для остановки";
inline const std::string kStopLine = "[emulator] остановлен";
// How the line of a record the client refused begins, before the node.
inline const std::string kRefusalPrefix = "[emulator] ошибка публикации ";

std::unique_ptr<ChildProcess> startEmulator(std::vector<std::string> args);

// The line that follows the stop line when the close could not write out
// records already logged as sent, and the count it gives (none when
// `message` is not that line).
inline const std::string kUnsentAtStopPrefix =
    "[emulator] при остановке не отправлено на сервер записей: ";
std::optional<std::size_t> unsentAtStop(const std::string& message);

// What may follow the stop line: nothing, or, where the test makes the
// close lose records, the line that counts them.
enum class AfterStop { kNothing, kUnsentCount };

// The stop line occurs once, as the last line of standard error, or, as
// `after` allows, followed by the count of records the close lost.
void expectOneStopLineLast(const ChildProcess& p, AfterStop after = AfterStop::kNothing);

// Stops the emulator with SIGINT and checks the orderly end: status 0 within
// `timeout` and one stop line last (as `after` allows). Gives how long the
// stop took, in ms.
long long stopAndExpectOrderlyEnd(ChildProcess& p, std::chrono::milliseconds timeout,
                                  AfterStop after = AfterStop::kNothing);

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
// The sent lines of one node, in order, and how many there are so far.
std::vector<SentLine> linesOf(const std::vector<SentLine>& lines, const std::string& node);
std::size_t sentCount(const ChildProcess& p, const std::string& node);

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

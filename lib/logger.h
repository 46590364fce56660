// The process-wide log on standard error. Every line is
// "YYYY/MM/DD HH:MM:SS message\n" in local time and reaches the stream with a
// single write, so lines from several threads never interleave.

#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace emu {

// The line for `message` stamped with `local`, ending in exactly one newline.
std::string formatLogLine(const std::tm& local, std::string_view message);

// The stamp "YYYY/MM/DD HH:MM:SS " that logLine puts on a line logged at
// `now`. Each thread keeps the stamp of the last second it logged in and
// formats a new one only when the second changes.
std::string_view logStampAt(std::time_t now);

void logLine(std::string_view message);

// Logs the line and ends the process with kExitFailure at once: no
// destructors, no orderly close of anything still open.
[[noreturn]] void logFatal(std::string_view message);

// Writes text to standard error as it stands, in one write: for the lines
// that carry no date (usage text, option errors, the client's error line).
void writeStderr(std::string_view text);

}  // namespace emu

// Windows only: where the failure log of FailureLog.cpp goes there.
#pragma once
#ifdef _WIN32
#include <ctime>
#include <string>

namespace orvel {

// The local time as the log's lines give it: 2027-01-04T17:05:34+0100.
std::string WindowsLogTime(std::time_t when);

// %LOCALAPPDATA%\Orvel\orvel.log (UTF-8), empty when LOCALAPPDATA names no absolute folder.
std::string WindowsFailureLogPath();

// Reports fields to the Windows event log (source "ORVEL", an error, the program's name before
// the fields) and appends line to the log file: its folder and the file made for the user alone
// (an access list with only the user's access, not inherited), neither of them followed when it
// is a link, the file locked while it is checked, rotated to orvel.log.1 before it would reach
// FAILURE_LOG_LIMIT, and written. False when the file could not be written.
bool LogFailureOnWindows(const std::string& program, const std::string& fields, const std::string& line);

}  // namespace orvel
#endif

// What a window program says beside a failure it shows, so that IT knows where to look: one line
// naming the server and where the failure log is (or that it could not be written), for the
// message box; the same line goes to standard error, and when the log could not be written,
// standard error says so and whether the system log has the failure.
#pragma once
#include <string>

namespace orvel {

// The line for the message box, after the failure was logged (written: LogFailure's answer);
// server empty when none is involved. Writes "<program>: <line>" to standard error, and the
// line that the log could not be written when it could not. Empty, and nothing written, while no
// program has named itself for the log (SetFailureLogProgram).
std::string SayWhereToLook(const std::string& server, int port, bool written);

// Only the line that the log could not be written, when it could not (a program that already
// said the failure on standard error).
void SayIfNotLogged(bool written);

// Whether the system log takes messages: a socket listens at path (syslog(3) sends to /dev/log).
bool SystemLogReachable(const char* path = "/dev/log");

}  // namespace orvel

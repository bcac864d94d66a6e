// The failure log of the window programs: what IT reads after a program started from a menu
// failed and its message box was closed. One line per failure the program shows goes to
// $XDG_STATE_HOME/orvel/orvel.log (default ~/.local/state/orvel/orvel.log), which is kept below
// 1 MiB by moving it to orvel.log.1, and to the system log (syslog(3), LOG_USER, with the
// program's name as ident). On Windows the file is %LOCALAPPDATA%\Orvel\orvel.log and the system
// log the event log (FailureLogWin.h).
//
// The log is on once a program names itself (SetFailureLogProgram); until then LogFailure writes
// nothing, so libraries and tools that share the code (orvel-rpc, the tests) leave no trace.
// A line holds the time, the program, server:port, the broker error's action, code, mnemonic and
// text, and the exit status. Callers never hand in an access or verify code or a patient's data;
// the query of any web address in a text is left out here all the same.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace orvel {

struct TFailureRecord {
    std::string Server;    // empty: no server is involved
    int Port = 0;
    std::string Action;    // the broker error's fields, empty and 0 when the failure is no broker error
    int Code = 0;
    std::string Mnemonic;
    std::string Text;      // the broker error's text, else what failed in words
    int ExitStatus = 1;    // the status the program ends with
};

constexpr std::uintmax_t FAILURE_LOG_LIMIT = 1024 * 1024;

// Turns the log on for this program: its name starts every line and is the syslog ident. An
// empty name turns it off again.
void SetFailureLogProgram(const std::string& program);
const std::string& FailureLogProgram();

// The log file's path from the environment: $XDG_STATE_HOME/orvel/orvel.log when XDG_STATE_HOME is
// an absolute path, else $HOME/.local/state/orvel/orvel.log; empty without either.
std::string FailureLogPath();

// One line, without its line end: "<time> <program> <server:port|-> action=\"..\" code=N
// mnemonic=\"..\" text=\"..\" exit=N". Control characters are escaped, long texts cut, and the
// query of a web address is replaced by "?...".
std::string FormatFailureLine(std::time_t when, const std::string& program, const TFailureRecord& record);

// Appends the record's line to the log file (creating its folder with mode 0700 and the file with
// 0600, following no symbolic link, rotating before the file would reach FAILURE_LOG_LIMIT) and
// sends it to the system log. Does nothing while no program is named. Returns false when the file
// could not be written; the failure itself is never reported any further.
bool LogFailure(const TFailureRecord& record);

}  // namespace orvel

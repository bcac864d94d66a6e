// Starting another program: always with an argument list, never through a shell.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace orvel {

struct ProgramStartRequest {
    std::string Program;
    std::vector<std::string> Arguments;
    int ShowCode = 1;  // the show-window code asked for (used on Windows)
};

// 0 when the program started, otherwise an operating-system error code (2: file not found).
using ProgramStarter = std::function<int(const ProgramStartRequest&)>;

int StartProgram(const std::string& program, const std::vector<std::string>& arguments, int showCode = 1);
// Tests install a recorder; an empty function restores the real starter. Returns the old one.
ProgramStarter SetProgramStarter(ProgramStarter starter);

// How long a watched program is watched: one that ends within it with a failure status did not
// start.
constexpr int PROGRAM_WATCH_MS = 2000;

// What became of a watched start: Failure is empty when the program started, else it says why
// not ("not found", "ended at once with status 3", "cannot be run: Permission denied").
struct ProgramStartOutcome {
    bool Started = false;
    std::string Failure;
};

// Starts the program, in a session of its own with no descriptor of this process but the standard
// three, and watches it for watchMs while the event loop goes on (user input waits): a program
// that ends in that time with status 0 or is still running has started. With a starter installed
// (SetProgramStarter) its answer counts at once.
ProgramStartOutcome StartProgramWatched(const std::string& program, const std::vector<std::string>& arguments,
                                        int showCode = 1, int watchMs = PROGRAM_WATCH_MS);

// The file name in folder, joined as the file system joins them (name alone when it is a whole
// path), and the current folder (empty when it cannot be had): in the file system's encoding,
// UTF-8 on Windows.
std::string FileInFolder(const std::string& folder, const std::string& name);
std::string CurrentFolder();

}  // namespace orvel

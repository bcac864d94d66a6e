// Starting another program: always with an argument list, never through a shell.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace orvel {

struct ProgramStartRequest {
    std::string Program;
    std::vector<std::string> Arguments;
    int ShowCode = 1;  // the show-window code asked for (kept for the record; not used here)
};

// 0 when the program started, otherwise an operating-system error code (2: file not found).
using ProgramStarter = std::function<int(const ProgramStartRequest&)>;

int StartProgram(const std::string& program, const std::vector<std::string>& arguments, int showCode = 1);
// Tests install a recorder; an empty function restores the real starter. Returns the old one.
ProgramStarter SetProgramStarter(ProgramStarter starter);

}  // namespace orvel

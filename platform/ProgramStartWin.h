// Windows only: programs started through Windows' process creation (CreateProcessW), for
// ProgramStart.cpp.
#pragma once
#ifdef _WIN32
#include "ProgramStart.h"

namespace orvel {

// The program (UTF-8; one with a folder must be a file, a bare name is looked up on the search
// path) with its arguments on the command line "the program in double quotes", then each
// argument after one blank (quoted only when it holds a blank, a tab or a quote); no command line
// when there are no arguments. Start-up information: the request's show-window code; with
// waitUntilIdle also the start-up feedback cursor, and the call waits until the new process
// waits for input. No handle is inherited. 0, or the Windows error code (2: not found).
int StartWindowsProgram(const ProgramStartRequest& req, bool waitUntilIdle);

// The browser's start (StartProgramWatched): started when the process was made, as the
// platform's program start tells it; "not found" or "cannot be run: <Windows' reason>" when not.
ProgramStartOutcome StartWindowsProgramWatched(const ProgramStartRequest& req);

// The command line StartWindowsProgram gives the program.
std::wstring WindowsCommandLine(const ProgramStartRequest& req);

}  // namespace orvel
#endif

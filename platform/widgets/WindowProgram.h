// How a window program starts and ends: --help and --version are answered on standard output
// before any window exists, so they work without a display; a start without a display ends with
// one line on standard error (and in the failure log) and status 1, never in an abort of the
// window platform; the rest runs under the guard (ProgramGuard) with the failure log named for
// the program.
#pragma once
#include <functional>

namespace orvel {

struct TWindowProgram {
    const char* Name;             // "JOVR3": messages, the failure log and the system log's ident
    const char* DesktopFileName;  // the desktop entry without ".desktop", e.g. "orvel-jovr3"
    const char* Usage;            // the start of what --help prints: "Usage: ..." and the arguments
    const char* ExitStatus;       // the exit statuses in words, after "Exit status: "
    // Asked at start, once the process is protected (ProtectProcessMemory): true lets the
    // program leave core dumps. nullptr: never.
    bool (*CoreDumpsAllowed)();
};

// main's whole run: 0 after --help or --version, 1 without a display, else body's status (1
// when it throws).
int RunWindowProgram(int& argc, char** argv, const TWindowProgram& program, const std::function<int()>& body);

}  // namespace orvel

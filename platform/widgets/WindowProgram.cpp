#include "WindowProgram.h"

#include "FailureLog.h"
#include "OrvelVersion.h"
#include "ProcessMemory.h"
#include "ProgramGuard.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include "Utf16.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace orvel {

namespace {

// Ends the program with one line on standard error (on Windows, where a window program has
// none, in a message box) and in the failure log.
[[noreturn]] void EndWithoutDisplay(const char* program, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    std::fflush(stderr);
#ifdef _WIN32
    MessageBoxW(nullptr, Utf16(text).c_str(), Utf16(program).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
#endif
    TFailureRecord record;
    record.Text = text;
    record.ExitStatus = 1;
    LogFailure(record);
    std::fflush(nullptr);
    std::_Exit(1);
}

std::string Environment(const char* name) { return qEnvironmentVariable(name).toStdString(); }

// Why no window can be shown: nothing names a display or a window platform, or (Windows) the
// window platform's plugin is missing; empty otherwise.
std::string MissingDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!Environment("QT_QPA_PLATFORM").empty() || !Environment("DISPLAY").empty() ||
        !Environment("WAYLAND_DISPLAY").empty())
        return {};
    return "there is no display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "start it in a desktop session";
#elif defined(_WIN32)
    // Without its platform plugin Qt shows no window at all: it must lie in the program's folder.
    std::wstring exe(MAX_PATH, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    exe.resize(n);
    const std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/"));
    if (GetFileAttributesW((folder + L"\\platforms\\qwindows.dll").c_str()) != INVALID_FILE_ATTRIBUTES) return {};
    return "the file platforms\\qwindows.dll is missing in the program's folder " + Utf8(folder) +
           "; install the program again";
#else
    return {};
#endif
}

// While the application object connects to the display, Qt's messages are held back: its fatal
// message (no display could be opened) becomes the program's one line, the others are handed on
// once the application object exists.
struct THeldMessage {
    QtMsgType Type;
    std::string File, Function, Category;
    int Line;
    QString Text;
};

const char* gProgram = "";
std::vector<THeldMessage>* gHeld = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
#ifdef _WIN32
        EndWithoutDisplay(gProgram, "the window platform cannot start: " + text.toStdString());
#endif
        const std::string display = Environment("DISPLAY");
        const std::string platform = Environment("QT_QPA_PLATFORM");
        std::string line = "cannot open the display";
        if (!display.empty()) line += " \"" + display + "\"";
        if (!platform.empty()) line += " (window platform \"" + platform + "\")";
        EndWithoutDisplay(gProgram, line + "; start it in a desktop session");
    }
    gHeld->push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                      context.category ? context.category : "", context.line, text});
}

class TMessagesHeld {
public:
    explicit TMessagesHeld(const char* program) {
        gProgram = program;
        gHeld = &FHeld;
        FPrevious = qInstallMessageHandler(HoldMessage);
    }
    ~TMessagesHeld() {
        qInstallMessageHandler(FPrevious);
        gHeld = nullptr;
        for (const THeldMessage& m : FHeld) {
            const QMessageLogContext context(m.File.c_str(), m.Line, m.Function.c_str(), m.Category.c_str());
            qt_message_output(m.Type, context, m.Text);
        }
    }
    TMessagesHeld(const TMessagesHeld&) = delete;
    TMessagesHeld& operator=(const TMessagesHeld&) = delete;

private:
    std::vector<THeldMessage> FHeld;
    QtMessageHandler FPrevious = nullptr;
};

// 0 when the text reached standard output.
int Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// Usage, then what holds for every window program.
std::string Help(const TWindowProgram& program) {
    return std::string(program.Usage) +
           "  --help       show this text;  --version  show the program's version\n"
           "\n"
#ifdef _WIN32
           "Settings: the registry, HKEY_LOCAL_MACHINE\\Software\\Orvel and\n"
           "HKEY_CURRENT_USER\\Software\\Orvel.\n"
           "Failures are written to %LOCALAPPDATA%\\Orvel\\orvel.log and to the event log.\n"
#else
           "Settings: $ORVEL_SETTINGS_DIR/machine.ini (default /etc/orvel/machine.ini) and\n"
           "$ORVEL_SETTINGS_DIR/user.ini (default ~/.config/orvel/user.ini).\n"
           "Failures are written to $XDG_STATE_HOME/orvel/orvel.log (default\n"
           "~/.local/state/orvel/orvel.log) and to the system log.\n"
#endif
           "Exit status: " +
           program.ExitStatus + "\n";
}

} // namespace

int RunWindowProgram(int& argc, char** argv, const TWindowProgram& program, const std::function<int()>& body) {
    // Before anything else: the codes typed later must not reach a core file.
    ProtectProcessMemory(program.CoreDumpsAllowed);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return Print(Help(program));
        if (arg == "--version") return Print(std::string(program.Name) + " " ORVEL_VERSION "\n");
    }
    SetFailureLogProgram(program.Name);
    if (const std::string missing = MissingDisplay(); !missing.empty()) EndWithoutDisplay(program.Name, missing);

    std::unique_ptr<TProgramApplication> app;
    {
        const TMessagesHeld held(program.Name);
        app = std::make_unique<TProgramApplication>(argc, argv, program.Name, program.DesktopFileName);
    }
    return RunGuarded(program.Name, body);
}

}  // namespace orvel

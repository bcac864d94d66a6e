// A stand-in for the programs that the Windows programs start (the web browser, the client
// agent): it appends one line to the file that ORVEL_STANDIN_RECORD names and ends with status
// 0 (ORVEL_STANDIN_STATUS gives another). The line, UTF-8:
//   flags=<the start-up flags, hex> show=<the show-window code, or "none" without
//   STARTF_USESHOWWINDOW> line=<the command line>
// With the one argument --foreground it records nothing and prints what Windows takes keys into
// now: the foreground window's title, a line feed, and "focus" when a window of that window's
// thread has the keyboard focus (scripts/windows-check.sh types only then).
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

}  // namespace

// Prints the foreground window's title and whether its thread has a focus window.
int PrintForeground() {
    const HWND foreground = GetForegroundWindow();
    wchar_t title[512] = L"";
    if (foreground) GetWindowTextW(foreground, title, 512);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    const bool focus = foreground && GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &gui) &&
                       gui.hwndFocus != nullptr;
    const std::string text = Utf8(title) + "\n" + (focus ? "focus" : "none") + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--foreground") return PrintForeground();
    STARTUPINFOW start{};
    start.cb = sizeof start;
    GetStartupInfoW(&start);
    char flags[16];
    wsprintfA(flags, "0x%lx", static_cast<unsigned long>(start.dwFlags));
    std::string line = std::string("flags=") + flags + " show=";
    line += (start.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(start.wShowWindow) : std::string("none");
    line += " line=" + Utf8(GetCommandLineW()) + "\r\n";

    const std::wstring record = Environment(L"ORVEL_STANDIN_RECORD");
    if (!record.empty()) {
        const HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    const std::wstring status = Environment(L"ORVEL_STANDIN_STATUS");
    return status.empty() ? 0 : _wtoi(status.c_str());
}

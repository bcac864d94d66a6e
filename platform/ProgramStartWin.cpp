/*
 * Turns a start request into one CreateProcessW call and its error codes into text. The program
 * name is resolved to a file first, then the arguments are joined into a single command line,
 * quoted so that the new program splits them back into the same list. The watched start uses the
 * same call without the idle wait and translates the code it returns. Text is UTF-8 outside and
 * UTF-16 towards Windows.
 */
#ifdef _WIN32
#include "ProgramStartWin.h"

#include "Utf16.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <windows.h>

#include <filesystem>
#include <vector>

namespace orvel {

namespace {

// The file to run, empty when there is none.
std::wstring ProgramFile(const std::string& name) {
    const QString program = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (program.isEmpty()) return {};
    if (program.contains('/') || program.contains('\\'))
        return QFileInfo(program).isFile() ? Utf16(name) : std::wstring();
    return QStandardPaths::findExecutable(program).toStdWString();
}

// One argument as the C runtime's command-line reading gives it back.
std::wstring Argument(const std::wstring& arg) {
    // An empty argument is quoted too, as it would otherwise vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote. There they are doubled and one more escapes
        // the quote: one backslash and a quote become three backslashes and a quote. Before any
        // other character they stay as they are.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes meet the closing quote, so they are doubled: "C:\my dir\" ends in two,
    // and the quote still closes the argument.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Windows' own text for an error code, without its line end.
std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    // Windows allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree. Inserts are ignored because no values for them are passed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : Utf8(message);
}

} // namespace

std::wstring WindowsCommandLine(const ProgramStartRequest& req) {
    // An empty line becomes a null pointer at CreateProcessW, which then uses the file name as the
    // command line.
    if (req.Arguments.empty()) return {};
    std::wstring line = L"\"" + Utf16(req.Program) + L"\"";
    for (const std::string& a : req.Arguments) line += L" " + Argument(Utf16(a));
    return line;
}

constexpr DWORD kIdleWaitMs = 5000;

int StartWindowsProgram(const ProgramStartRequest& req, bool waitUntilIdle) {
    const std::wstring file = ProgramFile(req.Program);
    if (file.empty()) return ERROR_FILE_NOT_FOUND;
    std::wstring line = WindowsCommandLine(req);
    std::vector<wchar_t> buffer(line.begin(), line.end());  // CreateProcessW may write into it
    buffer.push_back(L'\0');
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESHOWWINDOW | (waitUntilIdle ? STARTF_FORCEONFEEDBACK : 0);
    start.wShowWindow = static_cast<WORD>(req.ShowCode);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(file.c_str(), line.empty() ? nullptr : buffer.data(), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &start, &process))
        return static_cast<int>(GetLastError());
    // Until it takes input, but never longer than a few seconds: an agent that never gets there
    // must not hold up the connect.
    if (waitUntilIdle) WaitForInputIdle(process.hProcess, kIdleWaitMs);
    // Closing the handles does not end the process; it only gives up this side's hold on it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

ProgramStartOutcome StartWindowsProgramWatched(const ProgramStartRequest& req) {
    const int error = StartWindowsProgram(req, false);
    if (error == 0) return {true, {}};
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {false, "not found"};
    return {false, "cannot be run: " + ErrorText(static_cast<DWORD>(error))};
}

std::string FileInFolder(const std::string& folder, const std::string& name) {
    return Utf8((std::filesystem::path(Utf16(folder)) / Utf16(name)).wstring());
}

std::string CurrentFolder() {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    return ec ? std::string() : Utf8(here.wstring());
}

}  // namespace orvel
#endif

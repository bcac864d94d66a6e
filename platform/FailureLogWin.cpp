/*
 * Reports one failure to the Windows event log, then appends its line to the user's log file.
 * LogFailureOnWindows tries the event log first, so trouble with the file cannot prevent that
 * entry, and its result speaks for the file alone. AppendToFile needs the user-only rights and a
 * real folder before it opens the log, and needs the lock and a matching identity before it
 * rotates or writes. File handles, lock and descriptor are released by destructors, so the early
 * returns need no cleanup.
 */
#ifdef _WIN32
#include "FailureLogWin.h"

#include "FailureLog.h"
#include "Utf16.h"

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <vector>

namespace orvel {

namespace {

const wchar_t* const kEventSource = L"ORVEL";
const wchar_t* const kLogFolder = L"Orvel";
const wchar_t* const kLogName = L"orvel.log";
const wchar_t* const kLogOldName = L"orvel.log.1";

class THandle {
public:
    explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : FHandle(h) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() {
        if (Valid()) CloseHandle(FHandle);
    }
    // Both values mean no handle: CreateFileW fails with INVALID_HANDLE_VALUE, while other calls
    // use null.
    bool Valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
    HANDLE Get() const { return FHandle; }

private:
    HANDLE FHandle;
};

// A security descriptor that gives the current user, and no one else, full access, and
// inherits nothing: what mode 0700 and 0600 are on POSIX.
class TUserOnly {
public:
    TUserOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        const THandle owned(token);
        // The first call only asks for the size, as a SID's length varies. The SID lies in the
        // buffer, which must live until the string is made.
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return;
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return;
        // D:P is a protected access list, which takes no entries from the parent folder; FA is
        // full file access, and OICI passes the entry on to what is made inside.
        const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &FDescriptor, nullptr);
        FAttributes.nLength = sizeof FAttributes;
        FAttributes.lpSecurityDescriptor = FDescriptor;
        FAttributes.bInheritHandle = FALSE;
    }
    TUserOnly(const TUserOnly&) = delete;
    TUserOnly& operator=(const TUserOnly&) = delete;
    ~TUserOnly() {
        if (FDescriptor) LocalFree(FDescriptor);
    }
    // nullptr when the descriptor could not be made: then nothing is made.
    SECURITY_ATTRIBUTES* Attributes() { return FDescriptor ? &FAttributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR FDescriptor = nullptr;
    SECURITY_ATTRIBUTES FAttributes{};
};

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The folder, made for the user alone when it is missing; false when it cannot be had or is a
// link (a junction or a symbolic link).
bool LogFolder(const std::wstring& folder, TUserOnly& rights) {
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Another program may make the folder after the look above, so ERROR_ALREADY_EXISTS is
        // accepted and the attributes are read again: a file or a link of that name is still
        // refused.
        if (!rights.Attributes() || !CreateDirectoryW(folder.c_str(), rights.Attributes())) {
            if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        }
        attributes = GetFileAttributesW(folder.c_str());
    }
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(attributes);
}

// The identity of the file that path names now (not following a link); false when none.
bool IdentityOf(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    const THandle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.Valid() && GetFileInformationByHandle(h.Get(), &info);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    // Volume and file index identify a file whatever its name, so a log that was renamed after the
    // open differs from the new one at its path.
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool AppendToFile(const std::wstring& folder, const std::string& line) {
    TUserOnly rights;
    // Without the user-only rights a new file would take the folder's: then nothing is written.
    if (!rights.Attributes() || !LogFolder(folder, rights)) return false;
    const std::wstring path = folder + L"\\" + kLogName;
    // A round is repeated when the path no longer names the opened file or after a rotation; the
    // next one opens or creates the log anew. After three such rounds the line is given up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Every program opens the log so that another may rename it while it is open.
        const THandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, rights.Attributes(),
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.Valid()) return false;
        BY_HANDLE_FILE_INFORMATION opened{};
        if (!GetFileInformationByHandle(file.Get(), &opened) ||
            (opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsLink(opened.dwFileAttributes))
            return false;
        OVERLAPPED whole{};
        if (!LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return false;
        // Declared after file and so destroyed before it: the unlock runs while the handle is
        // still open, on each return and continue.
        struct TUnlock {
            HANDLE File;
            OVERLAPPED* Range;
            ~TUnlock() { UnlockFileEx(File, 0, MAXDWORD, MAXDWORD, Range); }
        } unlock{file.Get(), &whole};
        // Another program may have rotated the file between the open and the lock.
        BY_HANDLE_FILE_INFORMATION named{};
        if (!IdentityOf(path, named) || !SameFile(named, opened)) continue;
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.Get(), &size)) return false;
        const auto bytes = static_cast<std::uintmax_t>(size.QuadPart);
        // An empty file is not rotated, or a line longer than the limit would cause one rotation
        // after another and never be written. At 1048500 bytes a line of 76 reaches the limit of
        // 1048576 and rotates; a line of 75 is appended.
        if (bytes > 0 && bytes + line.size() >= FAILURE_LOG_LIMIT) {
            const std::wstring old = folder + L"\\" + kLogOldName;
            if (!MoveFileExW(path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
            // The open handle still refers to the renamed file, so a write here would land in the
            // old log.
            continue;
        }
        DWORD written = 0;
        return WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
               written == line.size();
    }
    return false;
}

void ReportToEventLog(const std::string& program, const std::string& fields) {
    const HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
    if (!source) return;
    const std::wstring text = Utf16(program + ": " + fields);
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

} // namespace

std::string WindowsLogTime(std::time_t when) {
    std::tm local{};
    if (localtime_s(&local, &when) != 0) return "-";
    // _mkgmtime reads the local clock fields as if they were UTC, so the difference to when is the
    // zone's offset, daylight saving included. It may change its argument, hence the copy. An
    // offset of -12600 seconds gives 210 minutes and prints -0330.
    std::tm asUtc = local;
    const long long offset = static_cast<long long>(_mkgmtime(&asUtc)) - static_cast<long long>(when);
    char stamp[40];
    const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(stamp + n, sizeof stamp - n, "%c%02lld%02lld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return stamp;
}

std::string WindowsFailureLogPath() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH + 1);
    // For a buffer that is too small the call returns the size needed, which is above MAX_PATH.
    if (n == 0 || n > MAX_PATH) return {};
    std::wstring path(folder, n);
    // C:\Users and \\host\share pass; C:logs, which depends on the drive's current folder, does
    // not.
    const bool absolute = (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
                          path.rfind(L"\\\\", 0) == 0;
    if (!absolute) return {};
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return Utf8(path + L"\\" + kLogFolder + L"\\" + kLogName);
}

bool LogFailureOnWindows(const std::string& program, const std::string& fields, const std::string& line) {
    ReportToEventLog(program, fields);
    const std::string path = WindowsFailureLogPath();
    if (path.empty()) return false;
    const std::wstring file = Utf16(path);
    return AppendToFile(file.substr(0, file.rfind(L'\\')), line);
}

}  // namespace orvel
#endif

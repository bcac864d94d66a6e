#include "FailureLog.h"

#include "FileRights.h"
#include "TextEscape.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#ifdef _WIN32
#include "FailureLogWin.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {
constexpr std::size_t TEXT_LIMIT = 2000;   // bytes of a text field before it is cut
constexpr std::size_t FIELD_LIMIT = 200;   // bytes of the other fields
const char* const LOG_FOLDER = "orvel";
const char* const LOG_NAME = "orvel.log";
const char* const LOG_OLD_NAME = "orvel.log.1";

std::string& Program() {
    static std::string program;
    return program;
}

bool EndsToken(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
}

// A host as a web address begins: "site.test", "10.1.2.3:8080", "localhost:80" (a name with a
// dot, or a port).
bool LooksLikeHost(std::string_view s) {
    if (s.empty() || !std::isalnum(static_cast<unsigned char>(s.front()))) return false;
    const size_t colon = s.find(':');
    const std::string_view name = s.substr(0, colon);
    if (name.find(':') != std::string_view::npos || name.back() == '.' || name.back() == '-') return false;
    if (colon == std::string_view::npos) return name.find('.') != std::string_view::npos;
    const std::string_view port = s.substr(colon + 1);
    return !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
}

// Where the query or fragment of a web address in token begins ("?" or "#"), with or without its
// scheme ("https://site/x?q", "www.site/x#f", "site.test/x?q", "10.1.2.3:80?q"); npos when the
// token holds none.
size_t QueryOfAddress(std::string_view token) {
    bool address = false;
    size_t run = 0;  // where the present run of host characters began
    for (size_t i = 0; i < token.size(); ++i) {
        const char c = token[i];
        const std::string_view host = token.substr(run, i - run);
        if (c == '?' || c == '#') {
            if (address || LooksLikeHost(host)) return i;
        } else if (c == '/') {
            if (token.compare(i, 2, "//") == 0 && i > 0 && token[i - 1] == ':') address = true;  // a scheme
            if (LooksLikeHost(host)) address = true;
        } else if (i == run && (token.compare(i, 4, "www.") == 0 || token.compare(i, 4, "WWW.") == 0)) {
            address = true;
        }
        if (!IsHostChar(c)) run = i + 1;
    }
    return std::string_view::npos;
}

// The text with the query and fragment of every web address replaced by "?..." or "#...".
std::string WithoutQueries(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t start = 0; start < s.size();) {
        if (EndsToken(s[start])) {
            out += s[start++];
            continue;
        }
        size_t end = start;
        while (end < s.size() && !EndsToken(s[end])) ++end;
        const std::string_view token = s.substr(start, end - start);
        const size_t query = QueryOfAddress(token);
        if (query == std::string_view::npos) {
            out.append(token);
        } else {
            out.append(token.substr(0, query));
            out += token[query] == '?' ? "?..." : "#...";
        }
        start = end;
    }
    return out;
}

// A quoted field, cut to its limit.
std::string Quoted(std::string_view s, std::size_t limit) {
    const bool cut = s.size() > limit;
    // (Appended, not "\"" + text: g++ 12 at -O3 warns falsely of an overlapping copy in that form.)
    std::string q(1, '"');
    return q.append(EscapeText(cut ? s.substr(0, limit) : s, TEscapeStyle::Quoted)).append(cut ? "...\"" : "\"");
}

std::string Fields(const TFailureRecord& r) {
    std::string server = "-";
    if (!r.Server.empty()) {
        const bool ipv6 = r.Server.find(':') != std::string::npos;
        server = (ipv6 ? "[" + r.Server + "]" : r.Server) + ":" + std::to_string(r.Port);
    }
    return "server=" + Quoted(server, FIELD_LIMIT) + " action=" + Quoted(WithoutQueries(r.Action), FIELD_LIMIT) +
           " code=" + std::to_string(r.Code) + " mnemonic=" + Quoted(WithoutQueries(r.Mnemonic), FIELD_LIMIT) +
           " text=" + Quoted(WithoutQueries(r.Text), TEXT_LIMIT) + " exit=" + std::to_string(r.ExitStatus);
}

#ifndef _WIN32
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Reset(); }
    void Reset(int fd = -1) {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }
    int Get() const { return FFd; }

private:
    int FFd;
};

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A folder or log that another user could change (OthersMayWrite) is not written: said once on
// standard error.
bool Refuse(const std::string& path, const struct stat& st, const std::string& what) {
    const std::string why = st.st_uid != ::geteuid() && st.st_uid != 0 ? what + " belongs to another user"
                                                                         : "other users may write " + what;
    static std::mutex guard;
    static std::set<std::string> said;
    const std::lock_guard<std::mutex> lock(guard);
    if (said.insert(path + '\n' + why).second)
        std::fprintf(stderr, "%s: %s; nothing is written to it\n", path.c_str(), why.c_str());
    return false;
}

// Appends one line to <folder>/orvel.log. The folder and the file are opened without following a
// symbolic link; the file is locked while it is checked, rotated and written, so programs that
// fail at the same time neither mix their lines nor rotate twice.
bool AppendToFile(const std::string& folder, const std::string& line) {
    MakeFolders(folder, 0700);
    const TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) return false;
    struct stat folderStat {};
    if (::fstat(dir.Get(), &folderStat) != 0) return false;
    if (OthersMayWrite(folderStat)) return Refuse(folder, folderStat, "this folder of the failure log");
    for (int attempt = 0; attempt < 3; ++attempt) {
        TFd file(::openat(dir.Get(), LOG_NAME, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0600));
        if (file.Get() < 0) return false;
        struct stat opened {};
        if (::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
        if (OthersMayWrite(opened)) return Refuse(folder + "/" + LOG_NAME, opened, "this failure log");
        if (::flock(file.Get(), LOCK_EX) != 0) return false;
        // Another program may have rotated the file between the open and the lock.
        struct stat named {};
        if (::fstatat(dir.Get(), LOG_NAME, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev)
            continue;
        if (::fstat(file.Get(), &opened) != 0) return false;
        const auto size = static_cast<std::uintmax_t>(opened.st_size);
        if (size > 0 && size + line.size() >= FAILURE_LOG_LIMIT) {
            if (::renameat(dir.Get(), LOG_NAME, dir.Get(), LOG_OLD_NAME) != 0) return false;
            continue;
        }
        return WriteAll(file.Get(), line);
    }
    return false;
}
#endif
} // namespace

void SetFailureLogProgram(const std::string& program) {
#ifndef _WIN32
    if (!Program().empty()) ::closelog();
#endif
    Program() = program;
#ifndef _WIN32
    // openlog keeps the pointer: the name's storage lives as long as the process.
    if (!Program().empty()) ::openlog(Program().c_str(), LOG_PID, LOG_USER);
#endif
}

const std::string& FailureLogProgram() { return Program(); }

std::string FailureLogPath() {
#ifdef _WIN32
    return WindowsFailureLogPath();
#endif
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string folder;
    if (state && state[0] == '/') {
        folder = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        folder = std::string(home) + "/.local/state";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + LOG_FOLDER + "/" + LOG_NAME;
}

std::string FormatFailureLine(std::time_t when, const std::string& program, const TFailureRecord& record) {
    char stamp[40] = "-";
#ifndef _WIN32
    struct tm local {};
    if (::localtime_r(&when, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
#else
    std::snprintf(stamp, sizeof stamp, "%s", WindowsLogTime(when).c_str());
#endif
    return std::string(stamp) + " " + program + " " + Fields(record);
}

bool LogFailure(const TFailureRecord& record) {
    if (Program().empty()) return false;
#ifndef _WIN32
    ::syslog(LOG_ERR, "%s", Fields(record).c_str());
    const std::string path = FailureLogPath();
    if (path.empty()) return false;
    const std::string folder = path.substr(0, path.rfind('/'));
    return AppendToFile(folder, FormatFailureLine(std::time(nullptr), Program(), record) + "\n");
#else
    return LogFailureOnWindows(Program(), Fields(record), FormatFailureLine(std::time(nullptr), Program(), record) + "\n");
#endif
}

}  // namespace orvel

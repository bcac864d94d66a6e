/*
 * Turns a failure record into one line of text and hands it to the system log and to a log file
 * that is rotated by size. LogFailure drives it: Fields builds the key=value part, with address
 * queries removed and values quoted, FormatFailureLine puts time and program in front, and
 * AppendToFile writes the result under a lock. On Windows the path, the time stamp and the writing
 * are delegated to the helpers of FailureLogWin.h. The program name is shared state: until
 * SetFailureLogProgram has set a non-empty one, LogFailure does nothing and returns false.
 */
#include "FailureLog.h"

#include <cstdio>
#include <cstdlib>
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

// A static inside the function is built at first use, so a call during start-up never meets an
// unbuilt string.
std::string& Program() {
    static std::string program;
    return program;
}

bool EndsToken(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>';
}

// The text with the query of every web address ("scheme://...?query") replaced by "?...".
std::string WithoutQueries(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool inAddress = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (EndsToken(c)) inAddress = false;
        else if (!inAddress && s.compare(i, 3, "://") == 0) inAddress = true;
        if (inAddress && c == '?') {
            out += "?...";
            while (i + 1 < s.size() && !EndsToken(s[i + 1])) ++i;
            inAddress = false;
            continue;
        }
        out += c;
    }
    return out;
}

// A quoted field: cut to its limit, control characters, quotes and backslashes escaped.
std::string Quoted(std::string_view s, std::size_t limit) {
    // The limit counts bytes before escaping, so the quoted field can come out longer than it. The
    // "..." that marks a cut goes inside the closing quote.
    const bool cut = s.size() > limit;
    if (cut) s = s.substr(0, limit);
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    if (cut) out += "...";
    out += '"';
    return out;
}

std::string Fields(const TFailureRecord& r) {
    std::string server = "-";
    if (!r.Server.empty()) {
        // A colon in the server marks an IPv6 address; brackets keep its colons apart from the
        // port's, as in "[::1]:9000".
        const bool ipv6 = r.Server.find(':') != std::string::npos;
        server = (ipv6 ? "[" + r.Server + "]" : r.Server) + ":" + std::to_string(r.Port);
    }
    // Queries are removed before quoting, because escaping turns a line break into a backslash and
    // a letter, which would no longer end an address.
    return "server=" + Quoted(server, FIELD_LIMIT) + " action=" + Quoted(WithoutQueries(r.Action), FIELD_LIMIT) +
           " code=" + std::to_string(r.Code) + " mnemonic=" + Quoted(r.Mnemonic, FIELD_LIMIT) +
           " text=" + Quoted(WithoutQueries(r.Text), TEXT_LIMIT) + " exit=" + std::to_string(r.ExitStatus);
}

#ifndef _WIN32
// Makes every missing folder of an absolute path with mode 0700.
void MakeFolders(const std::string& path) {
    // The search starts at 1 to skip the root slash: "/a/b" makes "/a", then "/a/b" when no slash
    // is left. Failure isn't reported here; the caller notices when it opens the folder.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

// Owns one descriptor and closes it on destruction; -1 means none. Copying is barred so that no
// descriptor is closed twice.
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
        // A write of zero bytes counts as failure, otherwise the loop could spin without progress.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends one line to <folder>/orvel.log. The folder and the file are opened without following a
// symbolic link; the file is locked while it is checked, rotated and written, so programs that
// fail at the same time neither mix their lines nor rotate twice.
bool AppendToFile(const std::string& folder, const std::string& line) {
    MakeFolders(folder);
    const TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_NONBLOCK keeps the open from hanging when the name is a pipe without a reader. Closing
        // the file at the end of each round also releases its lock.
        TFd file(::openat(dir.Get(), LOG_NAME, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0600));
        if (file.Get() < 0) return false;
        struct stat opened {};
        if (::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
        if (::flock(file.Get(), LOCK_EX) != 0) return false;
        // Another program may have rotated the file between the open and the lock.
        struct stat named {};
        if (::fstatat(dir.Get(), LOG_NAME, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev)
            continue;
        // The size is read again under the lock, since others may have appended while this program
        // waited for it.
        if (::fstat(file.Get(), &opened) != 0) return false;
        const auto size = static_cast<std::uintmax_t>(opened.st_size);
        // An empty file takes a line of any length; without the size > 0 test, an oversized line
        // would rotate on each attempt and never be written.
        if (size > 0 && size + line.size() >= FAILURE_LOG_LIMIT) {
            // The rename replaces an earlier orvel.log.1, so one old file is kept. The next round
            // creates a fresh log.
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
    // Closed before the assignment below, which may free the storage that the system log still
    // points to.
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
    // A relative XDG_STATE_HOME is ignored in favour of HOME; when that isn't absolute either, the
    // empty path tells LogFailure that there is no file to write.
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

// The stamp stays "-" when the time can't be converted. The line break is left to the caller.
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

// The result speaks for the file alone on non-Windows systems: the system log has already been
// given the record when a missing path or a failed append returns false.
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

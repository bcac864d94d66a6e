/*
 * Writes a small HTML page that forwards a browser to an address, and removes it again. The
 * constructor picks a folder of the user's alone, writes the page and its empty stylesheet, and
 * sets an inotify watch on the stylesheet before a browser can be started. RemoveOnceShown hands
 * both files to a detached process that waits for the watch or the deadline; without that handover
 * the destructor deletes them. RemoveStaleForwardPages clears what earlier runs left, and
 * ForwardTarget reads the address back out of a page's text.
 */
#include "ForwardPage.h"

#include "FileRights.h"

#include <cstdlib>
#include <string_view>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {

// The constructor writes this text and ForwardTarget searches for it, so the two agree only while
// both use this constant.
constexpr std::string_view kRefresh = "<meta http-equiv=\"refresh\" content=\"0; url=";

// The five characters that would end an attribute or a tag, as entities.
const struct {
    char Character;
    std::string_view Entity;
} kEntities[] = {{'&', "&amp;"}, {'"', "&quot;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\'', "&#39;"}};

#ifndef _WIN32  // only a page written needs it
std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        std::string_view entity;
        for (const auto& e : kEntities)
            if (e.Character == c) entity = e.Entity;
        if (entity.empty()) out += c;
        else out.append(entity);
    }
    return out;
}
#endif

// The reverse of Escaped, in one pass: replaced text is not looked at again, so &amp;lt; becomes
// &lt; and not <.
std::string Unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text[i] == '&')
            for (const auto& e : kEntities)
                if (text.substr(i, e.Entity.size()) == e.Entity) {
                    out += e.Character;
                    // One less than the entity's length, as the loop adds the last step.
                    i += e.Entity.size() - 1;
                    replaced = true;
                    break;
                }
        if (!replaced) out += text[i];
    }
    return out;
}

} // namespace

std::string ForwardTarget(const std::string& pageText) {
    const size_t at = pageText.find(kRefresh);
    if (at == std::string::npos) return {};
    const size_t begin = at + kRefresh.size();
    // Escaped turns quotes within the address into entities, so the first plain quote ends it.
    const size_t end = pageText.find('"', begin);
    if (end == std::string::npos) return {};
    return Unescaped(std::string_view(pageText).substr(begin, end - begin));
}

#ifndef _WIN32
namespace {

const char* const kPrefix = "handoff-";

std::string Environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A folder of this user's alone: a folder (not a link), owned by this user, that nobody else may
// enter.
bool PrivateFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// folder, made with mode 0700 when missing (a folder of this user's with wider rights is narrowed):
// true when it is then this user's alone.
bool MakePrivate(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // Only a real folder owned by this user is narrowed. The result of chmod is not needed,
    // because PrivateFolder looks at the folder again.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(folder.c_str(), 0700);
    return PrivateFolder(folder);
}

// Used for the deadline, since a change of the system's clock does not move it. 12 s and 345678901
// ns give 12345.
int64_t MonotonicMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

} // namespace

std::string ForwardPageFolder(std::string& why) {
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    // The runtime folder must itself be private. For the cache folder below, only its orvel
    // subfolder has to be.
    if (!runtime.empty() && runtime[0] == '/' && PrivateFolder(runtime) && MakePrivate(runtime + "/orvel"))
        return runtime + "/orvel";
    std::string cache = Environment("XDG_CACHE_HOME");
    if (cache.empty() || cache[0] != '/') {
        const std::string home = Environment("HOME");
        if (home.empty() || home[0] != '/') {
            why = "neither XDG_RUNTIME_DIR nor the home folder names a folder of this user's";
            return {};
        }
        cache = home + "/.cache";
    }
    const std::string folder = cache + "/orvel";
    if (MakeFolders(cache, 0700) && MakePrivate(folder)) return folder;
    why = folder + " is not a folder of this user's alone (mode 0700)";
    return {};
}

void RemoveStaleForwardPages() {
    std::string why;
    const std::string folder = ForwardPageFolder(why);
    if (folder.empty()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Wall clock time, because it is compared with the files' modification times.
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The prefix fits pages and stylesheets alike, so both go once they are 60 seconds old; at
        // 59 they stay.
        if (name.substr(0, std::strlen(kPrefix)) != kPrefix) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
            now - st.st_mtime >= FORWARD_PAGE_LIFE_MS / 1000)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

TForwardPage::TForwardPage(const std::string& address) {
    const std::string folder = ForwardPageFolder(FProblem);
    if (folder.empty()) return;
    std::string path = folder + "/" + kPrefix + "XXXXXX.html";
    // mkstemps replaces the six X in path itself; 5 is the length of ".html", which stays as it
    // is.
    const int fd = ::mkstemps(path.data(), 5);
    if (fd < 0) {
        FProblem = folder + ": " + std::strerror(errno);
        return;
    }
    // The stylesheet beside it, which only a browser that shows the page reads.
    const std::string style = path.substr(0, path.size() - 5) + ".css";
    // O_EXCL makes the open fail if the name exists, so no other file is taken over as the
    // stylesheet.
    const int styleFd = ::open(style.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const std::string styleName = style.substr(style.rfind('/') + 1);
    const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                             "<link rel=\"stylesheet\" href=\"" + Escaped(styleName) + "\">\n" +
                             std::string(kRefresh) + Escaped(address) + "\">\n"
                             "<title>ORVEL</title></head>\n<body><p><a href=\"" + Escaped(address) +
                             "\">Continue to the ordering site</a></p></body></html>\n";
    bool ok = styleFd >= 0 && ::fchmod(fd, 0600) == 0;
    // A write may take only part of the page, so done moves on by what was written. An interrupted
    // write is repeated; zero bytes count as failure.
    for (size_t done = 0; ok && done < page.size();) {
        const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (styleFd >= 0) ::close(styleFd);
    if (ok) {
        // IN_CLOSE_NOWRITE reports the close of a file that was opened for reading only. The
        // stylesheet's writing descriptor is already closed here, so it cannot set off the watch.
        FWatch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ok = FWatch >= 0 && ::inotify_add_watch(FWatch, style.c_str(), IN_CLOSE_NOWRITE) >= 0;
    }
    if (!ok) {
        FProblem = path + ": " + std::strerror(error ? error : EIO);
        ::unlink(path.c_str());
        if (styleFd >= 0) ::unlink(style.c_str());
        if (FWatch >= 0) ::close(FWatch);
        FWatch = -1;
        return;
    }
    // Set only after everything succeeded: Ok() tests FPath, and the destructor deletes nothing
    // while it is empty.
    FPath = path;
    FStylePath = style;
}

TForwardPage::~TForwardPage() {
    if (FWatch >= 0) ::close(FWatch);
    if (FPath.empty()) return;
    ::unlink(FPath.c_str());
    ::unlink(FStylePath.c_str());
}

std::string TForwardPage::Address() const { return "file://" + FPath; }

// Take Address() and Path() before this call, as a successful handover clears FPath. A second call
// then does nothing.
void TForwardPage::RemoveOnceShown() {
    if (FPath.empty()) return;
    // Computed before the fork, so the time spent starting the remover counts towards the page's
    // life.
    const int64_t until = MonotonicMs() + FORWARD_PAGE_LIFE_MS;
    const pid_t child = ::fork();
    if (child == 0) {
        // From here on system calls only (the program may have threads). The remover is the
        // child's child, which nobody waits for, with nothing of the program open but its watch.
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        // Standard input, output and error now lead to /dev/null, so the remover does not hold the
        // program's terminal or pipes open. The watch moves to 3, and everything from 4 up can be
        // closed.
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        const int watch = ::dup2(FWatch, 3);
        ::close_range(4, ~0U, 0);
        for (;;) {
            // Worked out anew each round, so a poll cut short by a signal does not extend the
            // deadline.
            const int64_t left = until - MonotonicMs();
            if (left <= 0) break;
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) > 0) {
                // Shown: the browser has read the page and its stylesheet and forwards at once.
                const timespec moment{1, 0};
                ::nanosleep(&moment, nullptr);
                break;
            }
        }
        ::unlink(FPath.c_str());
        ::unlink(FStylePath.c_str());
        ::_exit(0);
    }
    if (child > 0) {
        int status = 0;
        // Reaps the first child, which exits at once after its own fork, so this wait is short and
        // leaves no zombie.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        FPath.clear();  // the remover has it now
    }
    // Without a remover (no process could be made) the page goes with this object.
}
#endif

}  // namespace orvel

/*
 * Tells the user where a failure was recorded. SayWhereToLook builds the line for the message box,
 * repeats it on standard error and lets SayIfNotLogged add the bad news about the file. Both take
 * the result of the log attempt, so they belong after it, and both stay silent while no program is
 * named.
 */
#include "FailureNotice.h"

#include "FailureLog.h"

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace orvel {

bool SystemLogReachable(const char* path) {
#ifndef _WIN32
    sockaddr_un address{};
    // The terminating null must fit too: with a sun_path of 108 bytes, as on Linux, 107 characters
    // are the longest path.
    if (std::strlen(path) >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    // A connect succeeds only with the listener's own socket type, so both are tried. Nothing is
    // sent.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
    }
    return false;
#else
    (void)path;
    return true;  // the event log
#endif
}

void SayIfNotLogged(bool written) {
    const std::string program = FailureLogProgram();
    if (written || program.empty()) return;
    const std::string path = FailureLogPath();
    std::fprintf(stderr, "%s: the failure log %s could not be written%s\n", program.c_str(),
                 path.empty() ? "(no HOME, no XDG_STATE_HOME)" : path.c_str(),
                 SystemLogReachable() ? "; the system log has the failure"
                                      : " and there is no system log (/dev/log): the failure is recorded nowhere else");
    std::fflush(stderr);
}

std::string SayWhereToLook(const std::string& server, int port, bool written) {
    const std::string program = FailureLogProgram();
    if (program.empty()) return {};  // no program keeps a log (a library, a tool, a test)
    const std::string path = FailureLogPath();
    std::string line;
    if (!server.empty()) line = "Server " + server + " port " + std::to_string(port) + ". ";
    // The file is named first; the system log is probed only when the file failed.
    if (written) {
        line += "Failure log: " + path;
    } else if (SystemLogReachable()) {
        line += "Failure log: the system log (journalctl -t " + program + ")";
    } else {
        line += "Failure log: none could be written";
    }
    std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
    SayIfNotLogged(written);
    return line;
}

}  // namespace orvel

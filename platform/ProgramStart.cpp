/*
 * Starts programs along two paths: a detached start that reports only an error number, and a
 * watched start that spawns the child itself so that it can judge its exit status. Both ask the
 * replaceable starter first and turn to the operating system only when it is empty. On Windows
 * that work goes to the functions of ProgramStartWin.h; elsewhere the name is first resolved to a
 * file.
 */
#include "ProgramStart.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <filesystem>

#ifdef _WIN32
#include "ProgramStartWin.h"
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace orvel {

namespace {
ProgramStarter& Starter() {
    static ProgramStarter starter;
    return starter;
}

#ifndef _WIN32
// The file to run: a name with a folder must exist as a file; a bare name is looked up on the
// search path. Empty when there is none.
QString ProgramFile(const std::string& name) {
    // The program is a file name in the file system's encoding.
    const QString program = QFile::decodeName(name.c_str());
    if (program.isEmpty()) return {};
    const bool hasFolder = program.contains('/') || program.contains('\\');
    if (hasFolder) return QFileInfo(program).isFile() ? program : QString();
    return QStandardPaths::findExecutable(program);
}

int RealStart(const ProgramStartRequest& req) {
    const QString program = ProgramFile(req.Program);
    // Code 2 stands for both failures here, as startDetached tells only whether it succeeded.
    if (program.isEmpty()) return 2;
    QStringList args;
    for (const auto& a : req.Arguments) args << QString::fromLocal8Bit(a.c_str());
    return QProcess::startDetached(program, args) ? 0 : 2;
}

// Spawns the file; the process id, or the error number negated.
pid_t Spawn(const QString& file, const ProgramStartRequest& req) {
    // The pointers reach into req's strings, which must stay unchanged until posix_spawn returns.
    // The first argument is the name as the caller gave it, not the path that was found.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(req.Program.c_str()));
    for (const auto& a : req.Arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    // Closes descriptors 3 and up in the child, so that it does not hold this process's files and
    // sockets open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would pass to the new program, so it gets an empty mask and
    // default actions. Each attribute counts only with its flag set below.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const QByteArray path = QFile::encodeName(file);
    const int error = posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error instead of setting errno. Negated, it cannot be taken for a
    // process id: EACCES, 13 on Linux, comes back as -13.
    return error == 0 ? pid : -error;
}

// Waits up to watchMs for the child to end, the event loop running meanwhile. True with its
// wait status when it ended.
bool EndedWithin(pid_t pid, int watchMs, int& status) {
    bool ended = false;
    auto reap = [&] {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) ended = true;
        if (r < 0 && errno == ECHILD) status = 0, ended = true;  // reaped elsewhere: no status to judge
        return ended;
    };
    if (reap()) return true;
    constexpr int pollMs = 20;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (reap()) loop.quit();
        });
        QTimer::singleShot(watchMs, &loop, &QEventLoop::quit);
        poll.start(pollMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Asks again only when the child was not reaped yet: a second waitpid would fail with
        // ECHILD, set the status to 0 and so turn a failure into a success.
        return ended || reap();
    }
    // Without the application's event loop the thread just sleeps between checks. The child is
    // checked before the clock, so an end during the last sleep still counts.
    const QDeadlineTimer deadline(watchMs);
    while (!reap() && !deadline.hasExpired()) QThread::msleep(pollMs);
    return ended;
}
#endif
} // namespace

int StartProgram(const std::string& program, const std::vector<std::string>& arguments, int showCode) {
    ProgramStartRequest req{program, arguments, showCode};
#ifdef _WIN32
    return Starter() ? Starter()(req) : StartWindowsProgram(req, true);
#else
    return Starter() ? Starter()(req) : RealStart(req);
#endif
}

ProgramStarter SetProgramStarter(ProgramStarter starter) {
    ProgramStarter old = std::move(Starter());
    Starter() = std::move(starter);
    return old;
}

ProgramStartOutcome StartProgramWatched(const std::string& program, const std::vector<std::string>& arguments,
                                        int showCode, int watchMs) {
    const ProgramStartRequest req{program, arguments, showCode};
    if (Starter()) {
        const int error = Starter()(req);
        if (error == 0) return {true, {}};
        // A starter gives only a number: 2 becomes "not found", 13 becomes "cannot be run: error
        // 13".
        return {false, error == 2 ? "not found" : "cannot be run: error " + std::to_string(error)};
    }
#ifdef _WIN32
    (void)watchMs;
    return StartWindowsProgramWatched(req);
#else
    const QString file = ProgramFile(program);
    if (file.isEmpty()) return {false, "not found"};
    const pid_t pid = Spawn(file, req);
    if (pid < 0) return {false, std::string("cannot be run: ") + std::strerror(-pid)};
    int status = 0;
    if (!EndedWithin(pid, watchMs, status)) return {true, {}};  // still running: it took over
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, {}};  // handed on, as xdg-open does
    if (WIFSIGNALED(status))
        return {false, "ended at once by signal " + std::to_string(WTERMSIG(status)) + " (" +
                           std::string(strsignal(WTERMSIG(status))) + ")"};
    return {false, "ended at once with status " + std::to_string(WEXITSTATUS(status))};
#endif
}

#ifndef _WIN32
std::string FileInFolder(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

std::string CurrentFolder() {
    // With an error code the call does not throw when the folder cannot be had, for example
    // because it was deleted.
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    return ec ? std::string() : here.string();
}
#endif

}  // namespace orvel

// A settings file that exists but cannot be used: the machine's stops every program before any
// connection (it may be the one that asks for TLS), the user's is reported and left out. Each
// kind of refusal is made for real (rights, owner, link, an I/O error, the size limit) and
// orvel-rpc, run as a process of its own, is pointed at a listener that must see no connection.
#include "CliRun.h"
#include "LoopbackSocket.h"
#include "Pzkut1.h"
#include "RpcStatus.h"
#include "SettingsText.h"
#include "Trpcb.h"

#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvel;

namespace {

const char* const kTlsRequired = "[Software\\Orvel\\Broker]\nTLS=required\n";
constexpr uid_t kNobody = 65534;

std::string Folder() { return QFile::encodeName(qEnvironmentVariable("ORVEL_SETTINGS_DIR")).toStdString(); }
std::string MachineFile() { return SettingsFilePath(HKLM); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A loopback port that listens and never accepts: a client's connect would wait in its queue.
class TWatchedPort {
public:
    TWatchedPort() : fd_(BindLoopback(port_)) {
        if (fd_ >= 0) ::listen(fd_, 8);
    }
    ~TWatchedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string Text() const { return std::to_string(port_); }
    // Whether a client connected (the connection waits to be accepted).
    bool Reached() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int port_ = 0;
    int fd_ = -1;
};

std::string ReadAll(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

// How the program is started: as another user, and with a file bound over the machine's file in
// a mount namespace of its own.
struct TStart {
    uid_t User = 0;          // 0: as the test runs
    std::string BindSource;  // not empty: bound over the machine's file
};

// The real orvel-rpc with args, its environment the test's.
TRun RunProgram(const std::vector<std::string>& args, const TStart& start) {
    const std::string program = qEnvironmentVariable("ORVEL_BUILD_DIR").toStdString() + "/tools/orvel-rpc/orvel-rpc";
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string target = MachineFile();
    char outName[] = "/tmp/orvel-refused-out.XXXXXX";
    char errName[] = "/tmp/orvel-refused-err.XXXXXX";
    const int out = ::mkstemp(outName), err = ::mkstemp(errName);
    ::unlink(outName);
    ::unlink(errName);
    TRun run;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here to the program's start.
        if (!start.BindSource.empty() &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(start.BindSource.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0))
            ::_exit(126);
        if (start.User && (::setgroups(0, nullptr) != 0 || ::setgid(start.User) != 0 || ::setuid(start.User) != 0))
            ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.Status = WEXITSTATUS(status);
    run.Out = ReadAll(out);
    run.Err = ReadAll(err);
    ::close(out);
    ::close(err);
    return run;
}

// Writes the machine's file with TLS required, then makes it unusable in one way.
struct TRefusal {
    const char* what;
    bool needsRoot;
    std::function<void()> make;
    TStart start;
    std::string reason, remedy;
};

void WriteFileText(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

std::vector<TRefusal> Refusals() {
    const std::string file = MachineFile(), folder = Folder();
    const std::string large = std::string(kTlsRequired) + std::string(SETTINGS_FILE_LIMIT, ';');
    return {
        {"writable by its group (0664)", false, [=] { ::chmod(file.c_str(), 0664); }, {},
         "other users may write this settings file", "chmod 644 " + file},
        {"owned by another user", true, [=] { ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0); }, {},
         "other users may write this settings file: it belongs to nobody, neither root nor you", "chown root " + file},
        {"a symbolic link to a sound file", false,
         [=] {
             ::rename(file.c_str(), (folder + "/elsewhere.ini").c_str());
             ASSERT_EQ(::symlink((folder + "/elsewhere.ini").c_str(), file.c_str()), 0);
         },
         {}, "this settings file is a symbolic link", "put the file itself in place of the link"},
        {"not a plain file", false,
         [=] {
             ::unlink(file.c_str());
             ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
         },
         {}, "this settings file is not a plain file", "put a plain file in its place"},
        {"readable by its owner only, run by another user", true,
         [=] {
             ::chmod(folder.c_str(), 0755);
             ::chmod(file.c_str(), 0600);
         },
         {kNobody, ""}, "this settings file cannot be read (Permission denied)", "chmod 644 " + file},
        {"in a folder the user may not search", true, [=] { ::chmod(folder.c_str(), 0700); }, {kNobody, ""},
         "the folder of this settings file cannot be searched (Permission denied)", "chmod 755 " + folder},
        // The memory of a process at address 0, bound over the file: every read fails with EIO.
        {"an I/O error", true, [] {}, {0, "/proc/" + std::to_string(::getpid()) + "/mem"},
         "this settings file cannot be read (Input/output error)", "check the disk it lies on"},
        {"over the size limit", false, [=] { WriteFileText(file, large, 0644); }, {},
         "this settings file is larger than", "leave only the settings in it"},
    };
}

} // namespace

TEST(RefusedMachineFile, StopsTheProgramBeforeAnyConnectionAndSaysWhatToDo) {
    const bool root = ::geteuid() == 0;
    int tested = 0;
    for (const TRefusal& r : Refusals()) {
        SCOPED_TRACE(r.what);
        if (r.needsRoot && !root) continue;
        ::chmod(Folder().c_str(), 0700);
        ::unlink(MachineFile().c_str());
        WriteFileText(MachineFile(), kTlsRequired, 0644);
        r.make();
        const TWatchedPort server;
        const std::string stop = MachineFile() + ": " + r.reason;

        const TRun call = RunProgram({"-s", "127.0.0.1", "-p", server.Text(), "ZZ ECHO", "literal:x"}, r.start);
        EXPECT_EQ(call.Status, kExitOther) << call.Err;
        EXPECT_TRUE(Has(call.Err, "orvel-rpc: " + stop)) << call.Err;
        EXPECT_TRUE(Has(call.Err, "; no program connects to a server until it is mended: " + r.remedy)) << call.Err;

        const TRun check = RunProgram({"--check", "-s", "127.0.0.1", "-p", server.Text()}, r.start);
        EXPECT_EQ(check.Status, kExitOther) << check.Out;
        EXPECT_EQ(check.Out.rfind("  machine settings: FAILED: " + stop, 0), 0u) << check.Out;
        EXPECT_TRUE(Has(check.Out, "  the other steps: skipped: no connection is made without the machine's settings\n"))
            << check.Out;
        EXPECT_FALSE(server.Reached());
        ++tested;
    }
    ::chmod(Folder().c_str(), 0700);
    if (!root) GTEST_SKIP() << "tested " << tested << " kinds; the owner, rights and I/O-error kinds need root";
}

TEST(RefusedMachineFile, TheBrokerConnectsToNothingAndSaysWhy) {
    WriteSettingsText(HKLM, kTlsRequired);
    ASSERT_EQ(::chmod(MachineFile().c_str(), 0664), 0);
    const TWatchedPort server;
    testing::internal::CaptureStderr();
    TZUZIrezav broker(nullptr);
    broker.SetKernelLogIn(false);
    broker.SetServer("127.0.0.1");
    broker.SetListenerPort(std::stoi(server.Text()));
    try {
        broker.SetConnected(true);
        ADD_FAILURE() << "connected";
    } catch (const EBrokerError& e) {
        EXPECT_EQ(e.Action, "machine settings");
        EXPECT_EQ(e.Message, MachineFile() + ": other users may write this settings file; no program connects to a "
                                             "server until it is mended: chmod 644 " + MachineFile());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(broker.Connected());
    EXPECT_FALSE(server.Reached());
    // orvel-rpc's JSON names the step and its short name.
    const CliResult json = RunCli({"--json", "-s", "127.0.0.1", "-p", server.Text(), "ZZ ECHO"});
    EXPECT_EQ(json.rc, kExitOther);
    EXPECT_EQ(json.out.rfind(R"({"error":{"action":"machine settings","code":null,"mnemonic":"MACHINE_SETTINGS",)", 0), 0u)
        << json.out;
    EXPECT_FALSE(server.Reached());
    // A transport made without the broker refuses as well: its TLS settings cannot be used.
    EXPECT_TRUE(ReadTlsSettings().Required);
    EXPECT_NE(ReadTlsSettings().Invalid.find("no program connects"), std::string::npos);
}

TEST(RefusedUserFile, IsReportedAndLeftOutAndTheProgramGoesOn) {
    MServer server{ParseFixture("{}"), ProcedureGroups()};
    server.Start(0);
    const std::string user = SettingsFilePath(HKCU);
    WriteFileText(user, "[Software\\Orvel\\Broker\\Servers]\n127.0.0.1,1=\n", 0664);
    testing::internal::CaptureStderr();
    const CliResult call = RunCli(server, {"ZZ ECHO", "literal:x"});
    const CliResult check = RunCli(server, {"--check"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(call.rc, 0) << call.err;
    EXPECT_EQ(err, user + ": other users may write this settings file; it is not read and nothing is written to it\n");
    EXPECT_EQ(check.rc, kExitOther) << check.out;
    EXPECT_EQ(check.out.rfind("  user settings: FAILED: " + user + ": other users may write this settings file; the "
                              "programs go on without it: chmod 600 " + user + "\n", 0),
              0u)
        << check.out;
    EXPECT_TRUE(Has(check.out, "  handshake, single connection: ok")) << check.out;
    server.Stop();
}

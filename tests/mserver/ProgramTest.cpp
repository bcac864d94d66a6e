// The orvel-mserver program: its start line, fault options, verbose log and signals.
#include "RawClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Starts the built orvel-mserver binary as a child process and checks its exit status, its two
// output streams and its answers on the wire. ProgramPath finds the binary, and Program spawns it
// and owns the process id and the read ends of both pipes. The first test takes the port from the
// start line, talks to the server through raw::Client, then signals it and reads the log once the
// process has ended. The second covers runs that end by themselves, where the exit status tells
// the cause.
extern char** environ;

namespace {

// The program beside this test program's folder: <build>/tests/.. /tools/mserver/.
std::string ProgramPath() {
    if (const char* dir = std::getenv("ORVEL_BUILD_DIR")) return std::string(dir) + "/tools/mserver/orvel-mserver";
    char self[4096] = {};
    // readlink adds no terminating zero, so the string is built from the returned count.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));   // <build>/tests
    path = path.substr(0, path.rfind('/'));   // <build>
    return path + "/tools/mserver/orvel-mserver";
}

// The running program with its standard output and standard error as pipes.
struct Program {
    pid_t pid = -1;
    int out = -1, err = -1;

    explicit Program(std::vector<std::string> args) {
        int o[2], e[2];
        EXPECT_EQ(pipe(o), 0);
        EXPECT_EQ(pipe(e), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        posix_spawn_file_actions_addclose(&fa, o[0]);
        posix_spawn_file_actions_addclose(&fa, e[0]);
        args.insert(args.begin(), ProgramPath());
        std::vector<char*> argv;
        // argv borrows the buffers of args, so args must not change between here and the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // The parent must drop its write ends, or All would never see the end of the pipe after
        // the child exits.
        close(o[1]);
        close(e[1]);
        out = o[0];
        err = e[0];
    }
    ~Program() {
        // Wait sets pid to -1, so a child already reaped is not signalled again; kill with -1
        // would address every process it may reach.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(out);
        close(err);
    }
    // Reads fd until a line ends (or the pipe closes, or five seconds pass).
    static std::string Line(int fd) {
        // Reads single bytes so that nothing after the newline is taken from the pipe; the five
        // seconds start anew for each byte.
        std::string s;
        char c;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') s += c;
        return s;
    }
    static std::string All(int fd) {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        // A death by signal becomes 128 plus its number: an unhandled SIGTERM (15) would give 143,
        // not 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

int PortOf(const std::string& line) {
    const std::string head = "orvel-mserver listening on port ";
    EXPECT_EQ(line.substr(0, head.size()), head);
    return std::atoi(line.substr(head.size()).c_str());
}

} // namespace

TEST(Program, ListensServesAndStopsOnSigterm) {
    Program p({"--port", "0", "--verbose", "--m-error", "BOOM", "--fault-calls", "1"});
    const int port = PortOf(Program::Line(p.out));
    ASSERT_GT(port, 0);
    raw::Client c;
    ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(c.Send(raw::SingleConnect()));
    EXPECT_EQ(c.Read().data, "accept");
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ ECHO", raw::Lit("secret-looking value"))));
    // The literal is split because B is a hex digit and would otherwise join the escape. The fault
    // is limited to one call, so the same request is echoed next.
    EXPECT_EQ(c.Read().data, "\x18" "BOOM");
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ ECHO", raw::Lit("secret-looking value"))));
    EXPECT_EQ(c.Read().data, "literal \"secret-looking value\"\r\n");
    c.Close();
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
    const std::string log = Program::All(p.err);
    EXPECT_NE(log.find("call ZZ ECHO (1 parameters"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-looking"), std::string::npos) << "a parameter reached the log";
}

TEST(Program, HelpAndUsageErrors) {
    {
        Program p({"--help"});
        // Output is drained before Wait, since a child blocked on a full pipe would never exit.
        EXPECT_NE(Program::All(p.out).find("--callback-only"), std::string::npos);
        EXPECT_EQ(p.Wait(), 0);
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"}, {"--port", "x"}, {"--u411"}}) {
        Program p(args);
        EXPECT_EQ(p.Wait(), 2) << args[0];
        EXPECT_NE(Program::All(p.err).find(args[0]), std::string::npos);
    }
    Program p({"--port", "0", "--fixture", "/nonexistent/fixture.json"});
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(Program::All(p.err).find("/nonexistent/fixture.json"), std::string::npos);
}

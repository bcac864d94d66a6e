// orvel-rpc as a command-line tool: server texts made safe for the terminal, error lines with
// the program's name (and the server and port when the connection fails), --json for scripts,
// the version, option forms, codes asked for on a terminal with echo off, and no abort when a
// server drives it out of memory.
#include "CliRun.h"
#include "OrvelVersion.h"
#include "RpcStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Checks how orvel-rpc behaves as a command-line tool: what it prints, in which form and on which
// stream, and with which exit status. Most tests call RunCli and compare the captured texts, with
// the fixture's server answering or a refused port in its place. The terminal and memory tests
// start the real program found by Program, because they need a process with its own terminal or
// its own memory limit. ReadTerminal is the terminal test's view of the prompts, and that test
// must see each prompt before it types the answer.
QString Program() { return qEnvironmentVariable("ORVEL_BUILD_DIR") + "/tools/orvel-rpc/orvel-rpc"; }

class RpcConventions : public ::testing::Test {
protected:
    void SetUp() override {
        // The three lines cover an escape sequence, a bell next to a tab, and a byte above 0x7f.
        // In the literals the [ and the space end the hex escapes, which would otherwise take in
        // any hex digits that follow.
        server.Register("ZZ CONTROL", {TMAccess::SignOn, false, [](TMCall&) {
                                           return TMReply::Lines({"red \x1b[31mtext", "bell\x07 tab\tend", "caf\xe9"});
                                       }});
        server.Start(0);
    }
    void TearDown() override { server.Stop(); }
    CliResult Run(const std::vector<std::string>& args) { return RunCli(server, args); }

    MServer server{ParseFixture("{}"), ProcedureGroups()};
};

TEST_F(RpcConventions, ControlBytesAreEscapedUnlessRaw) {
    const CliResult shown = Run({"ZZ CONTROL"});
    ASSERT_EQ(shown.rc, 0) << shown.err;
    // ESC (0x1b) becomes the four characters \x1b and BEL becomes \x07, while the tab and the byte
    // 0xe9 pass unchanged.
    EXPECT_EQ(shown.out, "red \\x1b[31mtext\nbell\\x07 tab\tend\ncaf\xe9\n");
    const CliResult raw = Run({"--raw", "ZZ CONTROL"});
    EXPECT_EQ(raw.out, "red \x1b[31mtext\r\nbell\x07 tab\tend\r\ncaf\xe9\r\n");
}

TEST_F(RpcConventions, ServerErrorTextIsEscapedWithNormalisedLineEnds) {
    TMFaults f;
    f.refuse = "Not\x1b]0;owned\x07 today.\r\nAsk IT.";
    f.procedure = "ZZ ECHO";
    server.SetFaults(f);
    const CliResult r = Run({"ZZ ECHO", "literal:x"});
    EXPECT_EQ(r.rc, kExitServerError);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with the prefix.
    EXPECT_EQ(r.err.rfind("orvel-rpc: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Not\\x1b]0;owned\\x07 today.\nAsk IT."), std::string::npos) << r.err;
    // A carriage return moves a terminal's cursor back to the start of the line, where server text
    // could overwrite the program's own prefix; the CR LF must come out as LF alone.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

TEST_F(RpcConventions, ConnectionFailureNamesServerAndPortThenTheBrokersText) {
    const TRefusedPort refused;
    const std::string port = refused.Text();
    const CliResult r = RunCli({"-s", "127.0.0.1", "-p", port, "ZZ ECHO"});
    EXPECT_EQ(r.rc, kExitRefused);
    // The prefix up to the colon is the program's own; the broker's text follows it, which is why
    // the next check searches instead of comparing the whole message.
    EXPECT_EQ(r.err.rfind("orvel-rpc: 127.0.0.1 port " + port + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Function was: connect"), std::string::npos) << r.err;
}

TEST_F(RpcConventions, JsonHoldsTheLinesOrTheError) {
    const CliResult ok = Run({"--json", "ZZ ECHO", "literal:a", "literal:b"});
    ASSERT_EQ(ok.rc, 0) << ok.err;
    const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(ok.out)).object();
    EXPECT_EQ(result["lines"].toArray(), (QJsonArray{"literal \"a\"", "literal \"b\""})) << ok.out;

    const TRefusedPort refused;
    const std::string port = refused.Text();
    const CliResult bad = RunCli({"--json", "-s", "127.0.0.1", "-p", port, "ZZ ECHO"});
    EXPECT_EQ(bad.rc, kExitRefused);
    // With --json the failure goes to standard output as well, so a script parses one stream and
    // finds either "lines" or "error" there.
    EXPECT_TRUE(bad.err.empty()) << bad.err;
    const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(bad.out)).object()["error"].toObject();
    EXPECT_EQ(error["action"].toString(), "connect") << bad.out;
    // 10061 is the Winsock number of WSAECONNREFUSED, so scripts see that number and not the
    // system's own errno.
    EXPECT_EQ(error["code"].toInt(), 10061);
    EXPECT_EQ(error["mnemonic"].toString(), "WSAECONNREFUSED");
    EXPECT_TRUE(error["text"].toString().contains("Function was: connect"));
    EXPECT_EQ(error["server"].toString(), "127.0.0.1");
    EXPECT_EQ(error["port"].toInt(), std::stoi(port));
}

TEST_F(RpcConventions, OptionFormsVersionAndUsage) {
    // After -- nothing is taken as an option. The value -x also keeps its dash, since only
    // "literal:" is split off.
    const CliResult attached = RunCli({"--server=127.0.0.1", "--port=" + std::to_string(server.Port()), "--", "ZZ ECHO", "literal:-x"});
    EXPECT_EQ(attached.rc, 0) << attached.err;
    EXPECT_EQ(attached.out, "literal \"-x\"\n");
    EXPECT_EQ(RunCli({"--raw=1", "X"}).rc, 2);
    // ORVEL_VERSION must be a string literal, because it is joined to its neighbours at compile
    // time. The space after it keeps a longer version number from passing as this one.
    EXPECT_EQ(RunCli({"--version"}).out.rfind("orvel-rpc " ORVEL_VERSION " ", 0), 0u);
    EXPECT_EQ(RunCli({"--help"}).out.rfind("Usage: orvel-rpc [OPTIONS] PROCEDURE [PARAM ...]\n", 0), 0u);
}

// Reads what the terminal's other end shows until `until` appears (or 30 s pass); with an
// empty `until`, what is there now.
std::string ReadTerminal(int master, const std::string& until) {
    std::string seen;
    // Each turn waits at most 100 ms, so 300 turns bound the wait at 30 s. A turn that brings data
    // counts too, so output in many small pieces can use up the turns sooner.
    for (int waited = 0; seen.find(until) == std::string::npos && waited < 300; ++waited) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            if (until.empty()) break;
            continue;
        }
        char buf[256];
        // A prompt may arrive split over several reads, so the loop searches everything gathered
        // so far, not only the latest piece. A read of 0 or -1 ends it with what there is.
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
        if (until.empty() && seen.size() > 4096) break;
    }
    return seen;
}

TEST(RpcCodesPrompt, OnATerminalTheCodesAreAskedForWithEchoOff) {
    MServer demo{LoadFixture(std::string(ORVEL_SOURCE_DIR) + "/tools/mserver/fixtures/demo.json"), ProcedureGroups()};
    demo.Start(0);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The child opens the terminal by this name. The test keeps its own slave descriptor open to
    // the end, because on Linux reading the master fails once no slave is open.
    const QString slaveName = QString::fromLocal8Bit(ttyname(slave));
    QProcess p;
    p.setStandardInputFile(slaveName);
    p.setStandardErrorFile(slaveName);  // the prompts go to the terminal, as a user sees them
    p.start(Program(), {"-s", "127.0.0.1", "-p", QString::number(demo.Port()), "--av", "-", "--context", "LUMQ JOVR3",
                        "ZZ ECHO", "literal:tty"});
    ASSERT_TRUE(p.waitForStarted(30000));
    // The code is typed only after its prompt has shown. Typed earlier, it could reach the
    // terminal while echo is still on and appear in the output.
    std::string shown = ReadTerminal(master, "Access code: ");
    ASSERT_NE(shown.find("Access code: "), std::string::npos) << shown;
    // Seven characters and the newline make 8 bytes; a terminal in line mode passes nothing on
    // before the newline.
    ASSERT_EQ(write(master, "doc1234\n", 8), 8);
    shown += ReadTerminal(master, "Verify code: ");
    ASSERT_NE(shown.find("Verify code: "), std::string::npos) << shown;
    ASSERT_EQ(write(master, "pass1234!\n", 10), 10);
    ASSERT_TRUE(p.waitForFinished(30000));
    shown += ReadTerminal(master, "");
    EXPECT_EQ(p.exitCode(), 0) << shown;
    // Standard output is not tied to the terminal, so the result can be compared without the
    // prompts mixed in.
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), "literal \"tty\"\n");
    EXPECT_EQ(shown.find("doc1234"), std::string::npos) << "the access code was echoed: " << shown;
    EXPECT_EQ(shown.find("pass1234"), std::string::npos) << "the verify code was echoed: " << shown;
    close(master);
    close(slave);
    demo.Stop();
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this predefined macro; Clang is asked through __has_feature
// below.
#define ORVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEL_ASAN 1
#endif
#endif

TEST_F(RpcConventions, AReplyThatNeverEndsEndsInAnErrorNotAnAbort) {
#ifdef ORVEL_ASAN
    GTEST_SKIP() << "the address-space limit of this test does not fit AddressSanitizer's shadow memory";
#else
    // 64 GiB without an end byte; the client may hold 768 MiB of address space.
    server.Register("ZZ ENDLESS", {TMAccess::SignOn, false, [](TMCall&) {
                                       TMReply r;
                                       // The size is 64 << 30, or 68,719,476,736 bytes. The
                                       // callback fills whatever length it is asked for, so the
                                       // reply need not exist as one string in the test's process.
                                       r.generatedSize = size_t{64} << 30;
                                       r.generate = [](size_t, size_t length, std::string& out) { out.append(length, 'x'); };
                                       return r;
                                   }});
    QProcess p;
    // The modifier runs in the child between fork and exec, so the limit binds orvel-rpc and
    // leaves the test and its server alone.
    p.setChildProcessModifier([] {
        const rlimit limit{size_t{768} << 20, size_t{768} << 20};
        setrlimit(RLIMIT_AS, &limit);
    });
    p.start(Program(), {"-s", "127.0.0.1", "-p", QString::number(server.Port()), "ZZ ENDLESS"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const std::string err = p.readAllStandardError().toStdString();
    // An exception that nobody catches, such as std::bad_alloc, would abort the program and show
    // as CrashExit. A normal exit with status 1 and a prefixed message shows that the failure was
    // handled.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(p.exitCode(), 1) << err;
    EXPECT_EQ(err.rfind("orvel-rpc: ", 0), 0u) << err;
#endif
}

} // namespace

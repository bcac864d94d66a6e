// orvel-rpc against the in-process simulated server: calls in both modes, every fault setting
// ending in its error, and the next call working again.
#include "CliRun.h"
#include "Clock.h"
#include "FakeClock.h"
#include "RpcStatus.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>

using namespace orvel;

namespace {

// Runs the tool against a server with an empty fixture. The calls here give no codes, and ZZ ECHO,
// which returns its parameters as text, shows what arrived at the server.
class RpcCli : public ::testing::Test {
protected:
    void SetUp() override { server.Start(0); }
    void TearDown() override { server.Stop(); }

    // Passes the server to RunCli, so the tests list only the arguments they are about. Tests that
    // need another address, or none, call RunCli without a server.
    CliResult Run(const std::vector<std::string>& args) { return RunCli(server, args); }

    // Faults stay in force until replaced, unless they are limited by calls. A test that wants a
    // normal call afterwards sets a default TMFaults first.
    void SetFaults(const TMFaults& f) { server.SetFaults(f); }

    MServer server{ParseFixture("{}"), ProcedureGroups()};
};

// One line for each parameter: its type, its value in quotes and, for a list, the name followed by
// each subscript and value.
const char* const kEcho =
    "literal \"hello\"\nreference \"r e f\"\nlist \"\" \"1\"=\"first\" \"2\"=\"second\"\n";

// Five arguments make three parameters: "+2=second" adds to the list begun by "list:1=first". The
// echo differs by mode only in the list's name, which is empty on a single connection and ".x" in
// callback mode.
TEST_F(RpcCli, LiteralReferenceAndListInBothModes) {
    for (const char* mode : {"--single-only", "--callback"}) {
        const CliResult r = Run({mode, "ZZ ECHO", "literal:hello", "reference:r e f", "list:1=first", "+2=second"});
        ASSERT_EQ(r.rc, 0) << mode << ": " << r.err;
        if (std::string(mode) == "--callback")
            EXPECT_EQ(r.out, "literal \"hello\"\nreference \"r e f\"\nlist \".x\" \"1\"=\"first\" \"2\"=\"second\"\n");
        else
            EXPECT_EQ(r.out, kEcho) << mode;
    }
}

TEST_F(RpcCli, RawWritesTheResultAsReceived) {
    const CliResult r = Run({"--raw", "ZZ ECHO", "literal:a", "literal:b"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // The lines keep the carriage return and line feed the server sent; without --raw they end in
    // a line feed alone, as in kEcho.
    EXPECT_EQ(r.out, "literal \"a\"\r\nliteral \"b\"\r\n");
}

TEST_F(RpcCli, RepeatRunsOnOneConnectionAndPrintsTheMedian) {
    const CliResult r = Run({"-n", "5", "ZZ ECHO", "literal:x"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // Five calls print their result once. The median goes to standard error, so standard output
    // still holds nothing but the result.
    EXPECT_EQ(r.out, "literal \"x\"\n");
    EXPECT_NE(r.err.find("median time per call: "), std::string::npos) << r.err;
    int calls = 0, handshakes = 0;
    for (const auto& req : server.CallLog()) {
        if (req.procedure == "ZZ ECHO") ++calls;
        // Counting connects beside calls shows that the five calls shared one connection: 5 calls
        // and 1 handshake.
        if (req.kind == TMRequestKind::Connect) ++handshakes;
    }
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(handshakes, 1);
}

struct FaultCase {
    const char* what;
    TMFaults faults;
    std::vector<std::string> extraArgs;
    const char* expected;  // a part of the message on standard error
    int status;            // the exit status
};

// Each case makes two calls: the first must fail with its own message and status, the second must
// work. This shows that a fault leaves neither the server nor the tool's later runs broken.
TEST_F(RpcCli, EveryFaultEndsInItsErrorAndTheNextCallWorks) {
    // Limits a fault to one call of ZZ ECHO, so that the sign-on and other requests of the same
    // connection are not hit.
    auto onEcho = [](TMFaults f) {
        f.procedure = "ZZ ECHO";
        f.calls = 1;
        return f;
    };
    TMFaults u411;
    u411.u411 = 4;
    u411.procedure = "ZZ ECHO";
    TMFaults callbackOnly;
    // Used with --single-only, which rules out the fallback to callback mode. Without that option
    // the call would succeed, as CallbackOnlyListenerIsReachedByFallback shows.
    callbackOnly.callbackOnly = true;
    TMFaults handshake;
    handshake.handshakeAnswer = "garbage";
    TMFaults mError;
    mError.mError = "UNDEFINED^ZZECHO";
    TMFaults refuse;
    refuse.refuse = "Not allowed today.";
    TMFaults close;
    close.closeMidReply = true;
    const FaultCase cases[] = {
        {"U411 four times", u411, {}, "Function was: Repeated Incomplete Reads on the server", kExitServerError},
        {"M error", onEcho(mError), {}, "Function was: UNDEFINED^ZZECHO", kExitServerError},
        {"security refusal", onEcho(refuse), {}, "Not allowed today.", kExitServerError},
        {"closed mid-reply", onEcho(close), {}, "Function was: connection lost", kExitOther},
        {"handshake not accepted", handshake, {"--single-only"}, "Function was: NetCall", kExitOther},
        {"callback-only listener, no fallback", callbackOnly, {"--single-only"},
         "Broker requires a UCX or single connection protocol and this port uses the callback protocol.", kExitOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFaults(c.faults);
        std::vector<std::string> args = c.extraArgs;
        args.insert(args.end(), {"ZZ ECHO", "literal:x"});
        const CliResult bad = Run(args);
        EXPECT_EQ(bad.rc, c.status) << c.what;
        EXPECT_NE(bad.err.find(c.expected), std::string::npos) << c.what << ": " << bad.err;
        // Needed for the faults without a limit on calls, such as the refused handshake, which
        // would otherwise hit the second call as well.
        SetFaults(TMFaults{});
        const CliResult good = Run({"ZZ ECHO", "literal:x"});
        EXPECT_EQ(good.rc, 0) << c.what << " then: " << good.err;
        EXPECT_EQ(good.out, "literal \"x\"\n") << c.what;
    }
}

TEST_F(RpcCli, CallbackOnlyListenerIsReachedByFallback) {
    TMFaults f;
    f.callbackOnly = true;
    SetFaults(f);
    const CliResult r = Run({"ZZ ECHO", "literal:x"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "literal \"x\"\n");
}

TEST_F(RpcCli, SlowReplyTimesOut) {
    // Time runs a thousand times faster, so a reply that comes 100 ms late is past the
    // 30-second limit.
    std::optional<FasterClock> clock(1000);
    TMFaults f;
    f.delayMs = 200;
    f.procedure = "ZZ ECHO";
    f.calls = 1;
    SetFaults(f);
    const CliResult r = Run({"-t", "30", "ZZ ECHO", "literal:x"});
    // Ends the faster clock before the second call, which would otherwise run under the same
    // shortened limit.
    clock.reset();
    EXPECT_EQ(r.rc, kExitTimedOut);
    EXPECT_NE(r.err.find("Error was: WSAETIMEDOUT"), std::string::npos) << r.err;
    const CliResult good = Run({"ZZ ECHO", "literal:x"});
    EXPECT_EQ(good.rc, 0) << good.err;
}

TEST_F(RpcCli, UnreachableServerAndUsageErrors) {
    const TRefusedPort refused;
    const std::string closedPort = refused.Text();
    const CliResult unreachable = RunCli({"-s", "127.0.0.1", "-p", closedPort, "ZZ ECHO"});
    EXPECT_EQ(unreachable.rc, kExitRefused);
    EXPECT_NE(unreachable.err.find("Function was: connect"), std::string::npos) << unreachable.err;
    // "bogus" has no type in front as "literal:x" has, so it is refused as a usage error, and the
    // message repeats it.
    const CliResult bad = RunCli({"ZZ ECHO", "bogus"});
    EXPECT_EQ(bad.rc, 2);
    EXPECT_NE(bad.err.find("bogus"), std::string::npos);
    const CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.rc, 0);
    EXPECT_NE(help.out.find("PARAM, one per parameter slot"), std::string::npos);
}

// The other tests call the tool inside the test process; this one starts the built program, to
// cover its real arguments, streams and exit status.
TEST_F(RpcCli, TheProgramItself) {
    const QString exe = qEnvironmentVariable("ORVEL_BUILD_DIR") + "/tools/orvel-rpc/orvel-rpc";
    ASSERT_TRUE(QFile::exists(exe)) << exe.toStdString();
    const QStringList to{"-s", "127.0.0.1", "-p", QString::number(server.Port())};
    QProcess p;
    // The "empty" type needs a connection that is not backwards compatible.
    p.start(exe, to + QStringList{"--single-only", "ZZ ECHO", "list:", "empty"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), "list \"\"\nempty \"\"\n");
    // The same parameter without --single-only: the connection is then backwards compatible and
    // "empty" is refused with the exact message below.
    p.start(exe, to + QStringList{"ZZ ECHO", "empty"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), kExitOther);
    EXPECT_EQ(p.readAllStandardError().toStdString(),
              "orvel-rpc: Use of empty parameter type requires setting the TZUZIrezav IsBackwardsCompatible property to "
              "FALSE\n");
    p.start(exe, {"-p", "notaport", "X"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_NE(p.readAllStandardError().indexOf("notaport"), -1);
}

} // namespace

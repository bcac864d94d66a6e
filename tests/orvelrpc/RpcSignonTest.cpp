// orvel-rpc signing on against the demo fixture: codes from a file or standard input, a refused
// sign-on, a context the server does not grant, a division; the codes never show.
#include "CliRun.h"
#include "RpcStatus.h"
#include "SettingsTable.h"
#include "SettingsText.h"
#include "StoredSettings.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Signs on to a simulated server loaded with the demo fixture and checks the client's exit status,
// its messages and what reached the server. Most tests go through Run(), which writes the codes to
// a file, passes it with --av and makes sure that neither code appears in the output. The server's
// call log is the second witness: EchoCalls() tells whether the procedure was reached after a
// refusal. The server and the temporary directory are new for each test, so counts start at zero.
std::string DemoFixture() { return std::string(ORVEL_SOURCE_DIR) + "/tools/mserver/fixtures/demo.json"; }

class RpcSignon : public ::testing::Test {
protected:
    void SetUp() override { server.Start(0); }
    void TearDown() override { server.Stop(); }

    // Every call uses the same file name, so a test has to be done with one pair of codes before
    // it writes the next.
    std::string CodesFile(const std::string& codes) { return WriteCodesFile(dir.filePath("codes").toStdString(), codes); }

    // Puts --av and the file before the caller's arguments, then splits the codes at the first
    // semicolon: "DOC1234;WRONG" gives "DOC1234" and "WRONG", and neither may occur in either
    // stream. Both halves must be non-empty, because an empty string is found in any text and
    // would fail the check. The search is case-sensitive.
    CliResult Run(const std::string& codes, std::vector<std::string> args) {
        args.insert(args.begin(), {"--av", CodesFile(codes)});
        const CliResult r = RunCli(server, args);
        for (const std::string& secret : {codes.substr(0, codes.find(';')), codes.substr(codes.find(';') + 1)}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << "a code shows on standard output";
            EXPECT_EQ(r.err.find(secret), std::string::npos) << "a code shows on standard error";
        }
        return r;
    }

    // Counts over the whole log since the server started; the comparison adds 1 or 0. A test with
    // several runs therefore sees their sum.
    int EchoCalls() {
        int n = 0;
        for (const auto& req : server.CallLog()) n += req.procedure == "ZZ ECHO";
        return n;
    }

    QTemporaryDir dir;
    MServer server{LoadFixture(DemoFixture()), ProcedureGroups()};
};

// The codes are in lower case here and in upper case in the next test; both pairs must sign on.
TEST_F(RpcSignon, SignsOnCreatesTheContextAndCalls) {
    const CliResult r = Run("doc1234;pass1234!", {"--context", "LUMQ JOVR3", "ZZ ECHO", "literal:7"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "literal \"7\"\n");
}

TEST_F(RpcSignon, WithoutTheContextTheServerRefusesTheCall) {
    const CliResult r = Run("DOC1234;PASS1234!", {"ZZ ECHO", "literal:7"});
    // The sign-on itself succeeds and no context was asked for, so the failure belongs to the call
    // and has the status of a server error, not that of a refused context.
    EXPECT_EQ(r.rc, kExitServerError);
    EXPECT_FALSE(r.err.empty());
}

TEST_F(RpcSignon, RefusedSignOnShowsTheBrokerMessageAndTheReason) {
    struct Case {
        const char* what;
        const char* codes;
        const char* reason;
    };
    // Only the expired code has a reason of its own. For the other two the reason is the general
    // sentence again, so those rows ask for nothing beyond it.
    const Case cases[] = {
        {"a wrong verify code", "DOC1234;WRONG", "Sign-on was not completed."},
        {"an expired verify code", "NURSE123;OLDPASS1!", "Expired Verify Code"},
        {"a locked user", "LOCKED12;LOCKED12!", "Sign-on was not completed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult r = Run(c.codes, {"--context", "LUMQ JOVR3", "ZZ ECHO"});
        EXPECT_EQ(r.rc, kExitSignonRefused) << c.codes;
        EXPECT_NE(r.err.find("Error was: Sign-on was not completed."), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // One server serves all three rows, so zero here means that no refused sign-on went on to the
    // call.
    EXPECT_EQ(EchoCalls(), 0);
}

TEST_F(RpcSignon, ContextNotGrantedEndsBeforeTheCall) {
    // This user's codes are accepted; it is the context that is refused, which has its own exit
    // status.
    const CliResult r = Run("GUEST123;GUEST123!", {"--context", "LUMQ JOVR3", "ZZ ECHO", "literal:1"});
    EXPECT_EQ(r.rc, kExitContextRefused);
    EXPECT_NE(r.err.find("The server did not grant the application context \"LUMQ JOVR3\"."), std::string::npos)
        << r.err;
    EXPECT_EQ(EchoCalls(), 0);
}

TEST_F(RpcSignon, DivisionOfAUserWithSeveral) {
    // Without --division a user who has several is refused at sign-on, before the context is
    // created. The same codes work below once a division is named.
    const CliResult none = Run("MULTI123;MULTI123!", {"--context", "LUMQ JOVR3", "ZZ ECHO"});
    EXPECT_EQ(none.rc, kExitSignonRefused);
    EXPECT_NE(none.err.find("No Division Selected"), std::string::npos) << none.err;
    const CliResult chosen =
        Run("MULTI123;MULTI123!", {"--division", "512A", "--context", "LUMQ JOVR3", "ZZ ECHO", "literal:d"});
    EXPECT_EQ(chosen.rc, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "literal \"d\"\n");
}

TEST_F(RpcSignon, CodesFileMustHoldBothCodes) {
    // No server is passed to RunCli here: the contents of the file alone must end the run with a
    // usage error.
    const CliResult noSemicolon = RunCli({"--av", CodesFile("NOSEMICOLON"), "ZZ ECHO"});
    EXPECT_EQ(noSemicolon.rc, kExitUsage);
    // The malformed contents may still be a code, so the message must not quote them.
    EXPECT_EQ(noSemicolon.err.find("NOSEMICOLON"), std::string::npos);
    // The file has a semicolon but holds 2002 bytes, so it is its length that is refused.
    const CliResult tooLong = RunCli({"--av", CodesFile(std::string(2000, 'A') + ";B"), "ZZ ECHO"});
    EXPECT_EQ(tooLong.rc, kExitUsage);
    EXPECT_NE(tooLong.err.find("longer than 1024 bytes"), std::string::npos) << tooLong.err;
}

TEST_F(RpcSignon, ACodesFileOthersMayReadIsRefusedUnread) {
    // What counts is whether the group or others have a read bit, that is, mode & 044. 0620 gives
    // 0 and is accepted although the group may write; 0640 gives 040 and 0604 gives 004, and both
    // are refused.
    struct Case {
        const char* what;
        mode_t mode;
        int rc;
        const char* told;  // a part of the message; "" for none
    } cases[] = {
        {"0600: the owner's alone", 0600, 0, ""},
        {"0400: read by the owner only", 0400, 0, ""},
        {"0700: the owner's alone", 0700, 0, ""},
        {"0620: written by the group, read by its owner only", 0620, 0, ""},
        {"0640: read by the group", 0640, kExitOther, "can be read by others (permissions 0640)"},
        {"0604: read by everyone else", 0604, kExitOther, "can be read by others (permissions 0604)"},
        {"0644: read by all, with the remedy", 0644, kExitOther, "Make it readable by its owner only: chmod 600 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = WriteCodesFile(dir.filePath("codes").toStdString(), "DOC1234;PASS1234!", c.mode);
        // Accepted rows leave requests in the log, so a refused row is compared with the count
        // just before it and not with zero.
        const size_t requests = server.CallLog().size();
        const CliResult r = RunCli(server, {"--av", file, "--context", "LUMQ JOVR3", "ZZ ECHO", "literal:m"});
        EXPECT_EQ(r.rc, c.rc) << r.err;
        // An empty expected text is found at position 0, so this check passes by itself for the
        // accepted rows.
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("PASS1234"), std::string::npos);
        if (c.rc != 0) {
            EXPECT_EQ(server.CallLog().size(), requests);  // refused before anything connects
        }
    }
    // The four accepted modes made one call each. A new row with status 0 raises this number.
    EXPECT_EQ(EchoCalls(), 4);
}

TEST_F(RpcSignon, AMissingCodesFileGivesTheSystemsReason) {
    const std::string missing = dir.filePath("missing").toStdString();
    const CliResult r = RunCli(server, {"--av", missing, "ZZ ECHO"});
    EXPECT_EQ(r.rc, kExitOther);
    // The whole of standard error is compared, so any additional line fails the test.
    EXPECT_EQ(r.err, "orvel-rpc: cannot read the codes file \"" + missing + "\": No such file or directory\n");
    const CliResult json = RunCli(server, {"--json", "--av", missing, "ZZ ECHO"});
    EXPECT_EQ(json.rc, kExitOther);
    EXPECT_NE(json.out.find("No such file or directory"), std::string::npos) << json.out;
    EXPECT_TRUE(server.CallLog().empty());
}

TEST_F(RpcSignon, WithoutCodesTheRefusalSaysThatNoneWereGiven) {
    const CliResult r = RunCli(server, {"--context", "LUMQ JOVR3", "ZZ ECHO"});
    EXPECT_EQ(r.rc, kExitSignonRefused);
    // rfind with position 0 can match only at the beginning, so the hint about missing codes has
    // to come before the server's own message.
    EXPECT_EQ(r.err.rfind("orvel-rpc: 127.0.0.1 port " + std::to_string(server.Port()) +
                              ": No codes were given: the server asks for an access and a verify code (--av FILE, "
                              "or --av - to type them).\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("Sign-on was not completed."), std::string::npos) << r.err;
    EXPECT_EQ(EchoCalls(), 0);
}

TEST_F(RpcSignon, TheProgramReadsTheCodesFromStandardInput) {
    QProcess p;
    // This starts the built program as a process of its own, since the codes have to come through
    // a real standard input. ORVEL_BUILD_DIR must be set to the build directory, or the program is
    // not found.
    p.start(qEnvironmentVariable("ORVEL_BUILD_DIR") + "/tools/orvel-rpc/orvel-rpc",
            {"-s", "127.0.0.1", "-p", QString::number(server.Port()), "--av", "-", "--context", "LUMQ JOVR3",
             "ZZ ECHO", "literal:in"});
    ASSERT_TRUE(p.waitForStarted(30000));
    p.write("DOC1234;PASS1234!\n");
    // Closing the channel gives the program an end of file after the line of codes, so a further
    // read cannot wait for more input.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    // Reading empties the process's buffer, so the text is kept for both checks below.
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), "literal \"in\"\n");
    EXPECT_EQ(err.indexOf("PASS1234"), -1);
}

} // namespace

// Every setting of one sign-on and call comes from one reading of each settings file; the
// broker's defaults are not written into the machine's file on the way.
TEST_F(RpcSignon, OneSignOnAndCallReadsEachSettingsFileAtMostTwice) {
    // Names under .invalid never resolve, so the call can succeed only if the server given on the
    // command line wins over this setting.
    WriteSettingsText(orvel::HKLM, "[software\\orvel\\broker]\nserver=elsewhere.invalid\nTLS=off\n"
                                   "[Software\\Orvel\\JOVR3]\nSiteBase=http://site\n");
    WriteSettingsText(orvel::HKCU, "[Software\\Orvel\\Signon]\nSignonPos=10,10\n");
    const CliResult r = Run("doc1234;pass1234!", {"--context", "LUMQ JOVR3", "ZZ ECHO", "literal:7"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // The lower bound shows that the counter does see reads of this file; without it the upper
    // bound would also hold for a counter that never moves.
    EXPECT_GE(orvel::SettingsFileReads(orvel::HKLM), 1u);
    EXPECT_LE(orvel::SettingsFileReads(orvel::HKLM), 2u);
    EXPECT_LE(orvel::SettingsFileReads(orvel::HKCU), 2u);
    // Neither text written above has this setting, so a value here would have been stored during
    // the run.
    EXPECT_EQ(StoredSetting(orvel::Settings::ClearResults), "");  // no default was written
}

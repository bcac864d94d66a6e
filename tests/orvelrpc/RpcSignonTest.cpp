// orvel-rpc signing on against the demo fixture: codes from a file or standard input, a refused
// sign-on, a context the server does not grant, a division; the codes never show.
#include "CliRun.h"
#include "SettingsTable.h"
#include "SettingsText.h"

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

namespace {

std::string DemoFixture() { return std::string(ORVEL_SOURCE_DIR) + "/tools/mserver/fixtures/demo.json"; }

class RpcSignon : public ::testing::Test {
protected:
    void SetUp() override { server.Start(0); }
    void TearDown() override { server.Stop(); }

    std::string CodesFile(const std::string& codes) {
        const std::string path = dir.filePath("codes").toStdString();
        std::ofstream(path) << codes << "\n";
        return path;
    }

    CliResult Run(const std::string& codes, std::vector<std::string> args) {
        args.insert(args.begin(), {"--av", CodesFile(codes)});
        const CliResult r = RunCli(server, args);
        for (const std::string& secret : {codes.substr(0, codes.find(';')), codes.substr(codes.find(';') + 1)}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << "a code shows on standard output";
            EXPECT_EQ(r.err.find(secret), std::string::npos) << "a code shows on standard error";
        }
        return r;
    }

    int EchoCalls() {
        int n = 0;
        for (const auto& req : server.CallLog()) n += req.procedure == "ZZ ECHO";
        return n;
    }

    QTemporaryDir dir;
    MServer server{LoadFixture(DemoFixture()), ProcedureGroups()};
};

TEST_F(RpcSignon, SignsOnCreatesTheContextAndCalls) {
    const CliResult r = Run("doc1234;pass1234!", {"--context", "LUMQ JOVR3", "ZZ ECHO", "literal:7"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "literal \"7\"\n");
}

TEST_F(RpcSignon, WithoutTheContextTheServerRefusesTheCall) {
    const CliResult r = Run("DOC1234;PASS1234!", {"ZZ ECHO", "literal:7"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_FALSE(r.err.empty());
}

TEST_F(RpcSignon, RefusedSignOnShowsTheBrokerMessageAndTheReason) {
    struct Case { const char* codes; const char* reason; };
    const Case cases[] = {
        {"DOC1234;WRONG", "Sign-on was not completed."},
        {"NURSE123;OLDPASS1!", "Expired Verify Code"},
        {"LOCKED12;LOCKED12!", "Sign-on was not completed."},
    };
    for (const auto& c : cases) {
        const CliResult r = Run(c.codes, {"--context", "LUMQ JOVR3", "ZZ ECHO"});
        EXPECT_EQ(r.rc, 1) << c.codes;
        EXPECT_NE(r.err.find("Error was: Sign-on was not completed."), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(EchoCalls(), 0);
}

TEST_F(RpcSignon, ContextNotGrantedEndsBeforeTheCall) {
    const CliResult r = Run("GUEST123;GUEST123!", {"--context", "LUMQ JOVR3", "ZZ ECHO", "literal:1"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("The server did not grant the application context \"LUMQ JOVR3\"."), std::string::npos)
        << r.err;
    EXPECT_EQ(EchoCalls(), 0);
}

TEST_F(RpcSignon, DivisionOfAUserWithSeveral) {
    const CliResult none = Run("MULTI123;MULTI123!", {"--context", "LUMQ JOVR3", "ZZ ECHO"});
    EXPECT_EQ(none.rc, 1);
    EXPECT_NE(none.err.find("No Division Selected"), std::string::npos) << none.err;
    const CliResult chosen =
        Run("MULTI123;MULTI123!", {"--division", "512A", "--context", "LUMQ JOVR3", "ZZ ECHO", "literal:d"});
    EXPECT_EQ(chosen.rc, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "literal \"d\"\n");
}

TEST_F(RpcSignon, CodesFileMustHoldBothCodes) {
    const CliResult noSemicolon = RunCli({"--av", CodesFile("NOSEMICOLON"), "ZZ ECHO"});
    EXPECT_EQ(noSemicolon.rc, 2);
    EXPECT_EQ(noSemicolon.err.find("NOSEMICOLON"), std::string::npos);
    EXPECT_EQ(RunCli({"--av", dir.filePath("missing").toStdString(), "ZZ ECHO"}).rc, 2);
}

TEST_F(RpcSignon, TheProgramReadsTheCodesFromStandardInput) {
    QProcess p;
    p.start(qEnvironmentVariable("ORVEL_BUILD_DIR") + "/tools/orvel-rpc/orvel-rpc",
            {"-s", "127.0.0.1", "-p", QString::number(server.Port()), "--av", "-", "--context", "LUMQ JOVR3",
             "ZZ ECHO", "literal:in"});
    ASSERT_TRUE(p.waitForStarted(30000));
    p.write("DOC1234;PASS1234!\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), "literal \"in\"\n");
    EXPECT_EQ(err.indexOf("PASS1234"), -1);
}

} // namespace

// Every setting of one sign-on and call comes from one reading of each settings file, also when
// the broker writes its defaults into it on the way.
TEST_F(RpcSignon, OneSignOnAndCallReadsEachSettingsFileAtMostTwice) {
    WriteSettingsText(orvel::HKLM, "[software\\orvel\\broker]\nserver=elsewhere.invalid\nTLS=off\n"
                                   "[Software\\Orvel\\JOVR3]\nSiteBase=http://site\n");
    WriteSettingsText(orvel::HKCU, "[Software\\Orvel\\Signon]\nSignonPos=10,10\n");
    const CliResult r = Run("doc1234;pass1234!", {"--context", "LUMQ JOVR3", "ZZ ECHO", "literal:7"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_GE(orvel::SettingsFileReads(orvel::HKLM), 1u);
    EXPECT_LE(orvel::SettingsFileReads(orvel::HKLM), 2u);
    EXPECT_LE(orvel::SettingsFileReads(orvel::HKCU), 2u);
    EXPECT_EQ(orvel::ReadRegData(orvel::HKLM, orvel::kBrokerKey, "ClearResults"), "1");  // the defaults were written
}

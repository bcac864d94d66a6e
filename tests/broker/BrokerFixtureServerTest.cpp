// The broker against the simulated server's own sign-on procedures and security rules, over
// fixture users.
#include "MServer.h"
#include "MessageBox.h"
#include "ProcedureGroups.h"
#include "ProgramStart.h"
#include "SignonFixture.h"
#include "Trpcb.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Runs the broker against a live simulated server on the loopback address. GoogleTest builds a new
// fixture per test, so sign-on state and recorded boxes don't carry over. SetUp has to run first:
// Broker() takes its port from the started server. A broker comes back unconnected, which lets a
// test set a division or change the error mode before SetConnected(true) starts the sign-on.
class BrokerFixtureServer : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, read back later through server.Port(). Both
    // handlers replace process-wide hooks, so that no program is started and no box waits for a
    // click.
    void SetUp() override {
        server.Start(0);
        SetProgramStarter([](const ProgramStartRequest&) { return 2; });
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            boxes.push_back(r.Text);
            return int(mrOk);
        });
    }
    // The box handler holds this fixture's address, so it has to be taken out before the fixture
    // is destroyed.
    void TearDown() override {
        SetProgramStarter({});
        SetMessageBoxHandler({});
        server.Stop();
    }
    // With semQuiet a failed sign-on or call leaves its text in RPCBError instead of throwing, so
    // the tests can go on and look at the broker's state afterwards.
    std::unique_ptr<TZUZIrezav> Broker(const std::string& codes) {
        auto b = std::make_unique<TZUZIrezav>(nullptr);
        b->SetServer("127.0.0.1");
        b->SetListenerPort(server.Port());
        b->SetAccessVerifyCodes(codes);
        b->SetShowErrorMsgs(semQuiet);
        return b;
    }
    MServer server{ParseFixture(kSignonFixture), ProcedureGroups()};
    std::vector<std::string> boxes;
};

TEST_F(BrokerFixtureServer, SignsOnCreatesTheContextAndCalls) {
    auto b = Broker("SOLO1234;SOLO1234!");
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    EXPECT_EQ(b->User().DUZ, "105");
    EXPECT_EQ(b->User().Name, "SOLO,DAN");
    EXPECT_EQ(b->LogIn().DomainName, "TEST.ORVEL.ORG");
    EXPECT_TRUE(b->LogIn().IsProductionAccount);
    // The pulse runs at 450 ms for each second of the server's time-out, which is 45 % of it: 240
    // s gives 108000 ms.
    EXPECT_EQ(b->Pulse().interval(), 240 * 450);

    // Outside a context the server refuses the call.
    b->SetRemoteProcedure("ZZ ECHO");
    SetLiteralParam(b->Param(), 0, "hi");
    b->strCall();
    EXPECT_FALSE(b->RPCBError.empty());

    EXPECT_TRUE(b->CreateContext("LUMQ JOVR3"));
    EXPECT_EQ(b->CurrentContext(), "LUMQ JOVR3");
    b->SetRemoteProcedure("ZZ ECHO");
    SetLiteralParam(b->Param(), 0, "hi");
    b->Call();
    // The text of the earlier refusal must not outlive a call that succeeds.
    EXPECT_EQ(b->RPCBError, "");
    EXPECT_EQ(b->Results().Lines(), (std::vector<std::string>{"literal \"hi\""}));

    b->SetShowErrorMsgs(semRaise);
    EXPECT_FALSE(b->CreateContext("ZZ OTHER"));  // refused, raises nothing
    // A refused context also takes away the one in force before: "LUMQ JOVR3" is not kept, though
    // the connection stays up.
    EXPECT_EQ(b->CurrentContext(), "");
    EXPECT_NE(b->RPCBError.find("does not have access to option"), std::string::npos);
    EXPECT_TRUE(b->Connected());
}

TEST_F(BrokerFixtureServer, UserWithDivisionsSignsOnWithTheNamedOne) {
    auto b = Broker("DOC1234;PASS1234!");
    // Set before connecting, because the division is chosen during the sign-on.
    b->LogIn().Division = "512";
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    EXPECT_EQ(b->User().Division, "1^MAIN^512");  // the server's form of the division in force
    EXPECT_EQ(b->User().Vpid, "V101");

    // The same user without a named division: the sign-on fails rather than falling back on one of
    // the user's divisions.
    auto none = Broker("DOC1234;PASS1234!");
    none->SetConnected(true);
    EXPECT_FALSE(none->Connected());
    EXPECT_EQ(none->LogIn().ErrorText, "No Division Selected");
}

TEST_F(BrokerFixtureServer, RefusedSignOnsGiveTheirReasons) {
    const struct {
        const char* what;
        const char* codes;
        const char* reason;
    } cases[] = {
        {"a wrong verify code", "DOC1234;WRONG", "Invalid Access/Verify Codes"},
        {"an expired verify code", "NURSE01;OLDCODE1!", "Expired Verify Code"},
        {"the codes in lower case", "doc1234;pass1234!", "Invalid Access/Verify Codes"},  // codes travel as typed
    };
    for (auto [what, codes, reason] : cases) {
        SCOPED_TRACE(what);
        auto b = Broker(codes);
        b->SetConnected(true);
        EXPECT_FALSE(b->Connected()) << codes;
        EXPECT_EQ(b->LogIn().ErrorText, reason) << codes;
        // The function name is empty, and the reason follows a bare line feed while the lines
        // before it end in CR LF, so the comparison is exact on both.
        EXPECT_EQ(b->RPCBError,
                  std::string("Error encountered.\r\nFunction was: \r\nError was: Sign-on was not completed.\n") + reason);
    }
    auto locked = Broker("GONE1234;GONE1234!");
    locked->SetConnected(true);
    EXPECT_FALSE(locked->Connected());
    EXPECT_EQ(locked->LogIn().ErrorText, "Your account is disabled.");  // line 0 empty: the reason of line 3
}

} // namespace

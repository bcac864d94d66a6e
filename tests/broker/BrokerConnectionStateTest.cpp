// Whether a broker is connected is what its transport says: a socket number kept after another
// broker closed the connection leads to a full connect, and a connection that the server
// closed between calls is given up and made anew, in the application context it had.
#include "BrokerServer.h"
#include "SignonFixture.h"
#include "Wsockc.h"

using namespace orvel;

namespace {

using BrokerConnectionState = BrokerServerTest;

TEST_F(BrokerConnectionState, ASocketNumberKeptAfterTheLastHolderClosedItLeadsToAFullConnect) {
    SharingBroker a(nullptr), b(nullptr);
    Aim(a);
    Aim(b);
    b.SetConnected(true);
    ASSERT_TRUE(b.Connected()) << b.RPCBError;
    a.TakeSocket(b.Socket());
    a.SetConnected(true);  // shares b's open connection
    ASSERT_TRUE(a.Connected());
    EXPECT_EQ(Count("connect"), 1);

    a.SetConnected(false);  // keeps the number: b still holds the socket
    const int kept = a.Socket();
    EXPECT_NE(kept, 0);
    b.SetConnected(false);  // the last holder closes it
    EXPECT_EQ(Count("close"), 1);
    EXPECT_TRUE(WaitOpenConnections(0));

    a.SetConnected(true);  // nobody holds that socket open: a connects and signs on itself
    ASSERT_TRUE(a.Connected()) << a.RPCBError;
    EXPECT_NE(a.Socket(), kept);
    EXPECT_TRUE(a.PZKWinsock->IsConnected());
    EXPECT_EQ(Count("connect"), 2);
    EXPECT_EQ(Count("KVY AV CODE"), 2);
    a.SetRemoteProcedure("ECHO");
    SetLiteralParam(a.Param(), 0, "works");
    EXPECT_EQ(a.strCall(), "works\r\n");
    a.SetConnected(false);
    ExpectNothingLeftOpen();
}

// The simulated server with its own sign-on and security rules: "ZZ ECHO" runs only in the
// context "LUMQ JOVR3".
class BrokerServerRestart : public ::testing::Test {
protected:
    void SetUp() override {
        server.Start(0);
        SetProgramStarter([](const ProgramStartRequest&) { return 2; });
        SetMessageBoxHandler([](const MessageBoxRequest&) { return int(mrOk); });
    }
    void TearDown() override {
        SetProgramStarter({});
        SetMessageBoxHandler({});
        server.Stop();
    }
    // The server goes down and comes back on the same port; the broker's connection is gone.
    void Restart(const TZUZIrezav& b) {
        const int port = server.Port();
        server.Stop();
        server.ClearCallLog();
        server.Start(port);
        ASSERT_TRUE(WaitUntilUnread(b.PZKWinsock->Socket()));  // the end of the connection has come
    }
    std::string Echo(TZUZIrezav& b, const std::string& text) {
        b.SetRemoteProcedure("ZZ ECHO");
        SetLiteralParam(b.Param(), 0, text);
        return b.strCall();
    }
    int Count(const std::string& procedure) {
        int n = 0;
        for (const TMLoggedRequest& r : server.CallLog()) n += r.procedure == procedure;
        return n;
    }
    MServer server{ParseFixture(kSignonFixture), ProcedureGroups()};
};

TEST_F(BrokerServerRestart, TheCallsAfterALostConnectionRunInTheContextAgain) {
    TZUZIrezav b(nullptr);
    b.SetServer("127.0.0.1");
    b.SetListenerPort(server.Port());
    b.SetAccessVerifyCodes("SOLO1234;SOLO1234!");
    ASSERT_TRUE(b.CreateContext("LUMQ JOVR3")) << b.RPCBError;
    EXPECT_EQ(Echo(b, "before"), "literal \"before\"\r\n");

    Restart(b);
    // The call finds the connection closed before it sends anything, and says so.
    const EBrokerError e = BrokerErrorOf([&] { Echo(b, "lost"); });
    EXPECT_EQ(e.Message, "Error encountered.\r\nFunction was: connection lost\r\nError was: the server closed the connection");
    EXPECT_FALSE(b.Connected());
    EXPECT_EQ(Count("ZZ ECHO"), 0);  // the new server's log: nothing was sent

    // The next calls connect, sign on and create the context again before they run.
    EXPECT_EQ(Echo(b, "after"), "literal \"after\"\r\n");
    EXPECT_EQ(b.CurrentContext(), "LUMQ JOVR3");
    EXPECT_EQ(Echo(b, "again"), "literal \"again\"\r\n");
    EXPECT_EQ(Count("KVY AV CODE"), 1);

    // When the server does not grant the context again, the call fails with that error and is
    // not sent; the one after tries again.
    Restart(b);
    BrokerErrorOf([&] { Echo(b, "lost"); });
    server.Register("PZK CREATE CONTEXT", TMProcedure{TMAccess::Broker, false, [](TMCall&) { return TMReply::Value("0"); }});
    const EBrokerError refused = BrokerErrorOf([&] { Echo(b, "refused"); });
    EXPECT_EQ(refused.Action, "PZK CREATE CONTEXT");
    EXPECT_EQ(refused.Mnemonic,
              "the server did not grant the application context \"LUMQ JOVR3\" again after the connection was made anew");
    EXPECT_FALSE(b.Connected());
    EXPECT_EQ(Count("ZZ ECHO"), 0);
    EXPECT_EQ(Count("PZK CREATE CONTEXT"), 2);  // the empty context, then "LUMQ JOVR3" refused
    EXPECT_EQ(b.PZKWinsock->State(), TConnectionState::Closed);
}

// A context call that finds the connection closed gives it up like any other call.
TEST_F(BrokerServerRestart, AContextCallThatFindsTheConnectionClosedGivesItUp) {
    TZUZIrezav b(nullptr);
    b.SetServer("127.0.0.1");
    b.SetListenerPort(server.Port());
    b.SetAccessVerifyCodes("SOLO1234;SOLO1234!");
    ASSERT_TRUE(b.CreateContext("LUMQ JOVR3")) << b.RPCBError;
    Restart(b);
    EXPECT_EQ(BrokerErrorOf([&] { b.CreateContext("LUMQ JOVR3"); }).Action, "connection lost");
    EXPECT_FALSE(b.Connected());
    EXPECT_EQ(b.Socket(), 0);
    EXPECT_TRUE(b.CreateContext("LUMQ JOVR3")) << b.RPCBError;  // on a connection made anew
    EXPECT_EQ(Echo(b, "after"), "literal \"after\"\r\n");
}

// After the program's own disconnect, its next connect is its own: no context is created for it.
TEST_F(BrokerServerRestart, AfterTheProgramsOwnDisconnectNoContextIsCreatedForIt) {
    TZUZIrezav b(nullptr);
    b.SetServer("127.0.0.1");
    b.SetListenerPort(server.Port());
    b.SetAccessVerifyCodes("SOLO1234;SOLO1234!");
    ASSERT_TRUE(b.CreateContext("LUMQ JOVR3")) << b.RPCBError;
    b.SetConnected(false);
    b.SetConnected(true);
    EXPECT_EQ(b.CurrentContext(), "");
    EXPECT_EQ(Count("PZK CREATE CONTEXT"), 3);  // the empty one of each connect, and "LUMQ JOVR3" once
}

} // namespace

// A call whose connection the server resets (10054) disconnects the broker; the next call
// connects and signs on again. The listener answers the calls in order with scripted replies
// (it takes a byte 4 for the end of a request: no procedure name here is 4 characters long).
#include "BrokerChecks.h"
#include "MessageBox.h"
#include "ProgramStart.h"
#include "ScriptedListener.h"
#include "Trpcb.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace orvel;

namespace {

// The replies of one sign-on with codes: set-up, codes, divisions, user, broker information,
// the empty context.
void AddSignOnReplies(ScriptedListener& listener) {
    for (const char* data : {"SRV\r\nVOL\r\nUCI\r\n9200\r\n\r\n0\r\n", "9\r\n0\r\n0\r\n\r\n\r\n0\r\n", "0\r\n",
                             "9\r\nUSER,NINE\r\n", "300\r\n", "1"})
        listener.AddReply(data);
}

int CountCalls(const ScriptedListener& listener, const std::string& procedure) {
    int n = 0;
    for (const std::string& request : listener.Calls())
        if (request.find(procedure) != std::string::npos) ++n;
    return n;
}

TEST(BrokerReset, ResetConnectionDisconnectsAndTheNextCallSignsOnAgain) {
    SetProgramStarter([](const ProgramStartRequest&) { return 2; });
    SetMessageBoxHandler([](const MessageBoxRequest&) { return int(mrOk); });
    ScriptedListener listener;
    AddSignOnReplies(listener);
    ScriptedListener::Reply reset;  // both segments and a part of the data, then the reset
    reset.Bytes = ScriptedListener::MakeReply("partial");
    reset.CloseAfter = 5;
    reset.Reset = true;
    listener.AddReply(reset);
    AddSignOnReplies(listener);
    listener.AddReply("ok");
    {
        TZUZIrezav b(nullptr);
        b.SetServer("127.0.0.1");
        b.SetListenerPort(listener.Port());
        b.SetAccessVerifyCodes("a;b");
        b.SetConnected(true);
        ASSERT_TRUE(b.Connected()) << b.RPCBError;
        b.SetRemoteProcedure("RESETME");
        const EBrokerError e = BrokerErrorOf([&] { b.strCall(); });
        EXPECT_EQ(e.Code, kWsaConnReset);
        EXPECT_EQ(e.Mnemonic, "WSAECONNRESET");
        EXPECT_FALSE(b.Connected());
        EXPECT_EQ(b.Socket(), 0);
        EXPECT_FALSE(b.Pulse().isActive());
        EXPECT_FALSE(BrokerConnections);

        b.SetRemoteProcedure("ECHO IT");
        EXPECT_EQ(b.strCall(), "ok") << b.RPCBError;
        EXPECT_TRUE(b.Connected());
        EXPECT_EQ(listener.Handshakes().size(), 2u);
        EXPECT_EQ(CountCalls(listener, "KVY AV CODE"), 2);
        ASSERT_GE(listener.Calls().size(), 14u);
        EXPECT_NE(listener.Calls()[6].find("RESETME"), std::string::npos);
        EXPECT_NE(listener.Calls()[13].find("ECHO IT"), std::string::npos);
    }
    SetProgramStarter({});
    SetMessageBoxHandler({});
}

} // namespace

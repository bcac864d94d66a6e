// The broker over its transport: one transport per connection, the reply limit of the
// machine's settings, and a connection the transport gave up.
#include "BrokerServer.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "Wsockc.h"

using namespace orvel;

namespace {

using BrokerTransport = BrokerServerTest;

// Both brokers are connected before either one calls, and the older connection calls first. A
// message format kept in state shared by the brokers would by then be that of the second connect,
// and the callback broker's echo would fail.
TEST_F(BrokerTransport, BrokersOfDifferentModesKeepTheirOwnFormat) {
    auto callback = MakeBroker();
    callback->SetOldConnectionOnly(true);
    callback->SetConnected(true);
    ASSERT_TRUE(callback->Connected()) << callback->RPCBError;
    auto single = MakeBroker();
    single->SetConnected(true);
    ASSERT_TRUE(single->Connected()) << single->RPCBError;
    EXPECT_NE(callback->PZKWinsock, single->PZKWinsock);
    EXPECT_EQ(callback->PZKWinsock->Mode(), TConnectionMode::Callback);
    EXPECT_EQ(single->PZKWinsock->Mode(), TConnectionMode::Single);
    for (auto* b : {callback.get(), single.get()}) {
        b->SetRemoteProcedure("ECHO");
        SetLiteralParam(b->Param(), 0, "mine");
        EXPECT_EQ(b->strCall(), "mine\r\n");
    }
}

TEST_F(BrokerTransport, ContextBrokerSharesTheTransportOfItsConnection) {
    auto b = MakeBroker();
    b->SetConnected(true);
    // A raw pointer, because a copy of the shared pointer would be a second owner and the use
    // count checked below would be 2.
    const TPZKWinsock* transport = b->PZKWinsock.get();
    EXPECT_TRUE(b->CreateContext("LUMQ JOVR3"));
    EXPECT_EQ(b->PZKWinsock.get(), transport);
    EXPECT_EQ(b->PZKWinsock.use_count(), 1);  // the context's broker let go of it
}

TEST_F(BrokerTransport, MaxReplySizeIsAMachineSetting) {
    const struct {
        const char* what;
        const char* value;
        size_t size;  // 0: the broker cannot be made
    } cases[] = {{"missing: the default", nullptr, size_t{1} << 30},
                 {"empty: the default", "", size_t{1} << 30},
                 {"a number", "5000", 5000},
                 {"no number", "abc", 0},
                 {"zero", "0", 0},
                 {"negative", "-3", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null value removes the setting. Without that, the value an earlier case wrote would
        // still be in force.
        if (c.value)
            WriteSetting(Settings::MaxReplySize, c.value);
        else
            DeleteSetting(Settings::MaxReplySize);
        if (c.size == 0) {
            // The limit is read while the broker is constructed, so a bad value shows up here and
            // not at the first call. For the same reason a test has to write the setting before it
            // makes its broker.
            EXPECT_THROW(TZUZIrezav(nullptr), EConvertError);
            continue;
        }
        TZUZIrezav b(nullptr);
        EXPECT_EQ(b.MaxReplySize(), c.size);
    }
}

TEST_F(BrokerTransport, AReplyOverTheLimitDisconnectsAndTheNextCallConnectsAfresh) {
    WriteSetting(Settings::MaxReplySize, "3000");
    auto b = MakeBroker();
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    b->SetRemoteProcedure("ECHO");
    // Four values of 900 characters make an echo of at least 3600 bytes, over the limit of 3000,
    // while no single value reaches it.
    for (int i = 0; i < 4; ++i) SetLiteralParam(b->Param(), i, std::string(900, 'a' + i));
    const EBrokerError e = BrokerErrorOf([&] { b->strCall(); });
    EXPECT_EQ(e.Code, kWsaMessageSize);
    EXPECT_EQ(e.Action, "recv (the reply is larger than the limit of 3000 bytes set by MaxReplySize)");
    EXPECT_EQ(b->RPCBError, e.Message);
    EXPECT_FALSE(b->Connected());
    // The server notices the closed connection in its own time, so the test waits for the count to
    // fall to 0.
    EXPECT_TRUE(WaitOpenConnections(0));

    // Only parameter 0 is set again, and the reply is that one line: the four long values did not
    // outlive the failed call, while the procedure name did.
    SetLiteralParam(b->Param(), 0, "small");
    EXPECT_EQ(b->strCall(), "small\r\n");
    EXPECT_TRUE(b->Connected());
    // One sign-on for each connection: the second shows that the call after the failure connected
    // and signed on by itself.
    EXPECT_EQ(Count("KVY AV CODE"), 2);
}

} // namespace

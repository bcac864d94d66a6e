// The broker's transport against the simulated server: both connection modes, every
// parameter type, and the faults as the client reports them.
#include "BrokerChecks.h"
#include "Hash.h"
#include "MServer.h"
#include "ProcedureGroups.h"
#include "RawClient.h"
#include "Wsockc.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Fills params with a literal, a reference and a list (one entry with an empty value).
void FillParams(TParams& params) {
    params[0].PType = literal;
    params[0].Value = "hello";
    params[1].PType = reference;
    params[1].Value = "^TMP(1)";
    params[2].PType = list;
    // List entries are set by subscript and value through Mult().
    params[2].Mult().SetFMultiple("1", "first");
    // The client sends an empty list value as the byte \x01, which is what the echoes below show
    // for subscript 2.
    params[2].Mult().SetFMultiple("2", "");
}

struct Connected {
    MServer& server;
    TPZKWinsock transport;
    int handle = 0;
    explicit Connected(MServer& s, bool callbackOnly = false, bool backwardsCompatible = false) : server(s) {
        handle = transport.NetworkConnect({.Server = "127.0.0.1",
                                           .ListenerPort = s.Port(),
                                           .TimeOut = 30,
                                           .IsBackwardsCompatible = backwardsCompatible,
                                           .OldConnectionOnly = callbackOnly});
    }
    ~Connected() { transport.NetworkDisconnect(handle); }
    std::string Call(const std::string& api, TParams* params = nullptr) {
        std::string sec, app;
        return transport.tCall(handle, api, "0", params, sec, app, 30);
    }
};

} // namespace

TEST(EndToEnd, BothModesCarryEveryParameterType) {
    MServer server{QJsonObject{}, ProcedureGroups()};
    server.Start(0);
    const struct {
        const char* what;
        bool callback;
        std::string echo;
    } modes[] = {
        {"single connection", false, "literal \"hello\"\r\nreference \"^TMP(1)\"\r\nlist \"\" \"1\"=\"first\" \"2\"=\"\\x01\"\r\n"},
        {"callback", true, "literal \"hello\"\r\nreference \"^TMP(1)\"\r\nlist \".x\" \"1\"=\"first\" \"2\"=\"\\x01\"\r\n"},
    };
    for (const auto& [what, callback, echo] : modes) {
        SCOPED_TRACE(what);
        server.ClearCallLog();
        {
            Connected c(server, callback);
            ASSERT_TRUE(c.transport.IsConnected());
            TParams params(nullptr);
            FillParams(params);
            EXPECT_EQ(c.Call("ZZ ECHO", &params), echo);
            EXPECT_EQ(c.Call("ZZ ECHO"), "");
        }
        const auto log = server.CallLog();
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[0].kind, TMRequestKind::Connect);
        EXPECT_EQ(log[1].format, callback ? TMFormat::Callback : TMFormat::Single);
        EXPECT_EQ(log[3].kind, TMRequestKind::Close);
    }
}

// The server drops the single-connection handshake, and IsBackwardsCompatible lets the client try
// again with the callback one. OldConnectionOnly stays false, or the first attempt would not be
// made.
TEST(EndToEnd, CallbackOnlyListenerWithFallback) {
    MServer server{QJsonObject{}, ProcedureGroups()};
    TMFaults f;
    f.callbackOnly = true;
    server.SetFaults(f);
    server.Start(0);
    Connected c(server, false, true);
    ASSERT_TRUE(c.transport.IsConnected());
    TParams params(nullptr);
    FillParams(params);
    // 17 characters are the whole first line: 7 for literal, a space, 7 for the quoted hello, and
    // the line end.
    EXPECT_EQ(c.Call("ZZ ECHO", &params).substr(0, 17), "literal \"hello\"\r\n");
    const auto log = server.CallLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].format, TMFormat::Single);    // dropped
    EXPECT_EQ(log[1].format, TMFormat::Callback);  // the fallback
    EXPECT_EQ(log[2].format, TMFormat::Callback);
}

TEST(EndToEnd, FaultsReachTheClientAsItsErrorsAndTheNextCallWorks) {
    MServer server{QJsonObject{}, ProcedureGroups()};
    server.Start(0);
    Connected c(server);
    ASSERT_TRUE(c.transport.IsConnected());
    TParams params(nullptr);
    params[0].PType = literal;
    params[0].Value = "3";

    TMFaults f;
    f.u411 = 3;
    server.SetFaults(f);
    EXPECT_EQ(c.Call("ZZ BYTES", &params), "AAA");

    f = TMFaults{};
    f.u411 = 4;
    server.SetFaults(f);
    EXPECT_EQ(BrokerErrorOf([&] { c.Call("ZZ BYTES", &params); }).Code, kBrokerIncompleteReads);

    f = TMFaults{};
    f.mError = "<UNDEFINED>X+1^ZZ";
    f.calls = 1;
    server.SetFaults(f);
    const EBrokerError mError = BrokerErrorOf([&] { c.Call("ZZ BYTES", &params); });
    EXPECT_EQ(mError.Code, kBrokerMError);
    EXPECT_EQ(mError.Action, "<UNDEFINED>X+1^ZZ");
    EXPECT_EQ(c.Call("ZZ BYTES", &params), "AAA");

    f = TMFaults{};
    f.refuse = "Not today.";
    f.calls = 1;
    server.SetFaults(f);
    std::string sec, app;
    EXPECT_EQ(c.transport.tCall(c.handle, "ZZ BYTES", "0", &params, sec, app, 30), "");
    EXPECT_EQ(sec, "Not today.");

    f = TMFaults{};
    f.closeMidReply = true;
    server.SetFaults(f);
    EXPECT_THROW(c.Call("ZZ BYTES", &params), EBrokerError);
}

TEST(EndToEnd, HandshakeAnsweredWithGarbage) {
    MServer server{QJsonObject{}, ProcedureGroups()};
    TMFaults f;
    f.handshakeAnswer = "garbage";
    server.SetFaults(f);
    server.Start(0);
    TPZKWinsock transport;
    const EBrokerError e = BrokerErrorOf(
        [&] { transport.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = server.Port(), .TimeOut = 30}); });
    EXPECT_EQ(e.Action, "NetCall");
    EXPECT_EQ(e.Code, kBrokerMError);
}

TEST(EndToEnd, SignOnAndContextOverTheTransport) {
    MServer server(LoadFixture(raw::SourcePath("tools/mserver/fixtures/demo.json")), ProcedureGroups());
    server.Start(0);
    Connected c(server);
    TParams params(nullptr);
    params[0].PType = literal;
    // Access and verify code go as one encrypted text joined by a semicolon; the context name
    // below is encrypted too, while the echo parameter is sent plain.
    params[0].Value = Encrypt("DOC1234;PASS1234!");
    // Only the first line of the sign-on reply is compared, 101 and its line end, 5 characters.
    EXPECT_EQ(c.Call("KVY AV CODE", &params).substr(0, 5), "101\r\n");
    params[0].Value = Encrypt("LUMQ JOVR3");
    EXPECT_EQ(c.Call("PZK CREATE CONTEXT", &params), "1");
    params[0].Value = "ok";
    EXPECT_EQ(c.Call("ZZ ECHO", &params), "literal \"ok\"\r\n");
}

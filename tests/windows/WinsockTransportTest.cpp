// The transport of the Qt-free core (TPZKWinsock over its socket layer) against the simulated
// server running as a program of its own: built for Windows, this runs under Wine with the
// server native on the same machine, over Wine's Winsock and loopback. scripts/windows-check.sh
// starts the servers and names their ports:
//   ORVEL_MSERVER_PORT                  orvel-mserver --port 0 --fault-procedure "ZZ BYTES" --delay 3000
//   ORVEL_MSERVER_NO_CONNECT_BACK_PORT  orvel-mserver --port 0 --no-connect-back
//   ORVEL_MSERVER_IPV6_PORT             orvel-mserver --port 0 --bind ::1
// Time limits are real: every limit a test waits out is a second or two, and every reply that
// must come late comes three seconds after its request.
#include "BrokerChecks.h"
#include "Wsockc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace orvel;

namespace {

constexpr const char* kLateProcedure = "ZZ BYTES";  // answered 3 s after its request

int ServerPort(const char* variable) {
    const char* text = std::getenv(variable);
    const int port = text ? std::atoi(text) : 0;
    if (port < 1 || port > 65535) ADD_FAILURE() << variable << " names no server port (see scripts/windows-check.sh)";
    return port;
}

std::string Message(const std::string& action, const std::string& mnemonic) {
    return "Error encountered.\r\nFunction was: " + action + "\r\nError was: " + mnemonic;
}

struct Mode {
    bool callback;
};
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) { return info.param.callback ? "Callback" : "Single"; }

class InBothModes : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override { options.OldConnectionOnly = GetParam().callback; }
    void TearDown() override {
        if (transport.IsConnected()) transport.NetworkDisconnect(handle);
    }
    int Connect(int timeOut = 30) {
        options.Server = "127.0.0.1";
        options.ListenerPort = ServerPort("ORVEL_MSERVER_PORT");
        options.TimeOut = timeOut;
        handle = transport.NetworkConnect(options);
        return handle;
    }
    std::string Call(const std::string& api, TParams* params, int timeOut = 30) {
        std::string sec, app;
        return transport.tCall(handle, api, "0", params, sec, app, timeOut);
    }
    std::string Echo(const std::string& literalValue) {
        TParams params(nullptr);
        params[0].PType = literal;
        params[0].Value = literalValue;
        return Call("ZZ ECHO", &params);
    }

    TPZKWinsock transport;
    TConnectOptions options;
    int handle = 0;
};

TEST_P(InBothModes, HandshakeCallsAndTheClosingExchange) {
    ASSERT_GT(Connect(), 0);
    EXPECT_TRUE(transport.IsConnected());
    EXPECT_EQ(transport.Mode(), GetParam().callback ? TConnectionMode::Callback : TConnectionMode::Single);
    EXPECT_EQ(Echo("first"), "literal \"first\"\r\n");
    EXPECT_EQ(Echo("second"), "literal \"second\"\r\n");

    transport.NetworkDisconnect(handle);
    EXPECT_FALSE(transport.IsConnected());
    const EBrokerError e = BrokerErrorOf([&] { Echo("after the close"); });
    EXPECT_EQ(e.Code, kWsaNotSocket);
    EXPECT_EQ(e.Message, Message("send", "WSAENOTSOCK"));
}

// Every kind of parameter in one call, as the server read it. The callback format carries
// literals, references and lists only; the others are left out of its requests.
TEST_P(InBothModes, EveryParameterKindArrives) {
    struct Kind {
        TParamType type;
        const char* value;
        const char* single;    // the server's echo line in the single-connection format
        const char* callback;  // and in the callback format; nullptr: not sent
    } kinds[] = {
        {literal, "a^b", R"~(literal "a^b")~", R"~(literal "a^b")~"},
        {reference, "^TMP(\"x\")", R"~(reference "^TMP(\"x\")")~", R"~(reference "^TMP(\"x\")")~"},
        {list, "", R"~(list "" "1"="first" "2"="\x01")~", R"~(list ".x" "1"="first" "2"="\x01")~"},
        {global, "", R"~(global "" "1"="first" "2"="\x01")~", nullptr},
        {empty, "", R"~(empty "")~", nullptr},
        {stream, "a\x01z", R"~(stream "a\x01z")~", nullptr},
        {undefined, "", nullptr, nullptr},
    };
    TParams params(nullptr);
    std::string expected;
    for (int i = 0; i < static_cast<int>(std::size(kinds)); ++i) {
        const Kind& k = kinds[i];
        params[i].PType = k.type;
        params[i].Value = k.value;
        if (k.type == list || k.type == global) {
            params[i].Mult().SetFMultiple("1", "first");
            params[i].Mult().SetFMultiple("2", "");  // an empty value goes as the byte 1
        }
        const char* line = GetParam().callback ? k.callback : k.single;
        if (line) expected += std::string(line) + "\r\n";
    }
    ASSERT_GT(Connect(), 0);
    EXPECT_EQ(Call("ZZ ECHO", &params), expected);
}

// A call that outlasts its limit ends with the time-out; its reply, still on the way, is read
// away by the next call, which gets its own.
TEST_P(InBothModes, TimeOutThenTheLateReplyIsDrained) {
    ASSERT_GT(Connect(), 0);
    TParams params(nullptr);
    params[0].PType = literal;
    params[0].Value = "10";
    const EBrokerError e = BrokerErrorOf([&] { Call(kLateProcedure, &params, 1); });
    EXPECT_EQ(e.Action, "recv");
    EXPECT_EQ(e.Code, kWsaTimedOut);
    EXPECT_EQ(e.Message, Message("recv", "WSAETIMEDOUT"));
    EXPECT_TRUE(transport.xFlush());
    EXPECT_TRUE(transport.IsConnected());

    EXPECT_EQ(Echo("after the late reply"), "literal \"after the late reply\"\r\n");
    EXPECT_FALSE(transport.xFlush());
    EXPECT_EQ(Echo("and the next"), "literal \"and the next\"\r\n");
}

// A reply larger than MaxReplySize ends the call and the connection; a new connection works.
TEST_P(InBothModes, ReplyOverMaxReplySizeClosesTheConnection) {
    options.MaxReplySize = 64;
    ASSERT_GT(Connect(), 0);
    EXPECT_EQ(Echo("short"), "literal \"short\"\r\n");
    const EBrokerError e = BrokerErrorOf([&] { Echo(std::string(100, 'x')); });
    EXPECT_EQ(e.Code, kWsaMessageSize);
    EXPECT_NE(e.Action.find("MaxReplySize"), std::string::npos) << e.Action;
    EXPECT_FALSE(transport.IsConnected());

    ASSERT_GT(Connect(), 0);
    EXPECT_EQ(Echo("again"), "literal \"again\"\r\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, InBothModes, ::testing::Values(Mode{false}, Mode{true}), ModeName);

// The server on ::1, by the address bare and in brackets: the connect, the callback listener
// and the server's connection back are of IPv6.
TEST_P(InBothModes, OverIPv6Loopback) {
    for (const char* server : {"::1", "[::1]"}) {
        SCOPED_TRACE(server);
        options.Server = server;
        options.ListenerPort = ServerPort("ORVEL_MSERVER_IPV6_PORT");
        options.TimeOut = 30;
        handle = transport.NetworkConnect(options);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(transport.ServerAddress().Text(), "::1");
        TNetAddress local;
        int port = 0;
        ASSERT_EQ(transport.Socket().LocalAddress(local, port), 0);
        EXPECT_EQ(local.Family, TAddressFamily::IPv6);
        EXPECT_EQ(Echo("over IPv6"), "literal \"over IPv6\"\r\n");
        transport.NetworkDisconnect(handle);
        EXPECT_FALSE(transport.IsConnected());
    }
    options.Server = "[::1";
    options.ListenerPort = 9200;
    const EBrokerError e = BrokerErrorOf([&] { transport.NetworkConnect(options); });
    EXPECT_EQ(e.Code, kWsaHostNotFound);
    EXPECT_EQ(e.Mnemonic, "\"[::1\" is not a valid address");
}

// The server answers the callback handshake but never connects back: the wait ends at the
// connection's limit.
TEST(Winsock, NoConnectBackEndsAtTheConnectionLimit) {
    TPZKWinsock t;
    const EBrokerError e = BrokerErrorOf([&] {
        t.NetworkConnect({.Server = "127.0.0.1",
                          .ListenerPort = ServerPort("ORVEL_MSERVER_NO_CONNECT_BACK_PORT"),
                          .TimeOut = 2,
                          .OldConnectionOnly = true});
    });
    EXPECT_EQ(e.Action, "accept");
    EXPECT_EQ(e.Code, kWsaTimedOut);
    EXPECT_EQ(e.Message, Message("accept", "WSAETIMEDOUT"));
    EXPECT_FALSE(t.IsConnected());
}

// A port where nothing listens refuses at once; a port whose listener takes no more
// connections (its queue is full, so the SYN goes unanswered, as behind a firewall that drops
// it) is unreachable, and the connect ends at its limit.
TEST(Winsock, RefusedAndUnreachablePorts) {
    ASSERT_EQ(NetStartup(), 0);
    TSocket bound;  // bound, not listening: refuses
    std::string address;
    int refusing = 0;
    ASSERT_EQ(TSocket::Create(bound), 0);
    ASSERT_EQ(bound.Bind("127.0.0.1", 0), 0);
    ASSERT_EQ(bound.LocalAddress(address, refusing), 0);

    TSocket full, filler;  // backlog 0 holds one connection that is not accepted
    const int unreachable = ListenOnLoopback(full, 0);
    ASSERT_GT(unreachable, 0);
    ASSERT_EQ(TSocket::Create(filler), 0);
    ASSERT_EQ(filler.Connect("127.0.0.1", unreachable, TNetDeadline::In(5000)), 0);

    struct Case {
        const char* what;
        int port;
        int code;
        const char* mnemonic;
    } cases[] = {
        {"refused", refusing, 10061, "WSAECONNREFUSED"},
        {"unreachable", unreachable, 10060, "WSAETIMEDOUT"},
    };
    for (const Case& c : cases) {
        for (const bool callback : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (callback ? " callback" : " single"));
            TPZKWinsock t;
            const EBrokerError e = BrokerErrorOf([&] {
                t.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = c.port, .TimeOut = 1, .OldConnectionOnly = callback});
            });
            EXPECT_EQ(e.Action, "connect");
            EXPECT_EQ(e.Code, c.code);
            EXPECT_EQ(e.Message, Message("connect", c.mnemonic));
            EXPECT_FALSE(t.IsConnected());
        }
    }
    NetCleanup();
}

// A build without a TLS library (the Qt-free core built here): a connection that asks for TLS fails
// with a clear error, and the same transport connects in clear when it is not asked for.
TEST(Winsock, TlsAskedForIsNotBuiltIn) {
#ifdef ORVEL_TLS_BUILT_IN
    GTEST_SKIP() << "this build has TLS (tests/tls tests it, and on Windows SchannelTlsTest.cpp)";
#endif
    TPZKWinsock t;
    const int port = ServerPort("ORVEL_MSERVER_PORT");
    TConnectOptions options{.Server = "127.0.0.1", .ListenerPort = port, .TimeOut = 30};
    options.Tls.Required = true;
    const EBrokerError e = BrokerErrorOf([&] { t.NetworkConnect(options); });
    EXPECT_EQ(e.Mnemonic, "TLS is not built in");
    EXPECT_NE(e.Message.find("TLS is not built in"), std::string::npos);
    EXPECT_FALSE(t.IsConnected());

    options.Tls.Required = false;
    const int handle = t.NetworkConnect(options);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(t.IsConnected());
    t.NetworkDisconnect(handle);
}

} // namespace

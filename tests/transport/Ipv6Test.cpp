// The transport over IPv6 against the simulated server listening on ::1: both modes by the
// address bare and in brackets, what the handshakes carry, a server that does not take an IPv6
// client address, malformed addresses, and the connect to the first of several addresses that
// answers.
#include "BrokerChecks.h"
#include "MServer.h"
#include "ProcedureGroups.h"
#include "Wsockc.h"
#include "WsockcConnect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace orvel;

namespace {

// The simulated server on ::1 (or another address) with its log kept.
class LoggedServer {
public:
    explicit LoggedServer(const std::string& bind = "::1") {
        server.SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
        server.Start(0, bind);
    }
    ~LoggedServer() { server.Stop(); }
    bool Logged(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // The client address of the first single-connection handshake.
    std::string SingleHandshakeAddress() const {
        for (const auto& r : server.CallLog())
            if (r.kind == TMRequestKind::Connect && r.format == TMFormat::Single && !r.params.empty())
                return r.params[0].value;
        return {};
    }
    MServer server{QJsonObject{}, ProcedureGroups()};

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::string Echo(TPZKWinsock& t, int handle, const std::string& value) {
    TParams params(nullptr);
    params[0].PType = literal;
    params[0].Value = value;
    std::string sec, app;
    return t.tCall(handle, "ZZ ECHO", "0", &params, sec, app, 30);
}

struct Mode {
    const char* what;
    bool callback;
};

class OverIPv6 : public ::testing::TestWithParam<Mode> {};

TEST_P(OverIPv6, ConnectsCallsAndClosesByTheAddressBareAndInBrackets) {
    LoggedServer s;
    for (const char* server : {"::1", "[::1]"}) {
        SCOPED_TRACE(server);
        TPZKWinsock t;
        const int handle = t.NetworkConnect(
            {.Server = server, .ListenerPort = s.server.Port(), .TimeOut = 30, .OldConnectionOnly = GetParam().callback});
        ASSERT_GT(handle, 0);
        EXPECT_EQ(t.ServerAddress().Text(), "::1");
        EXPECT_EQ(Echo(t, handle, "over IPv6"), "literal \"over IPv6\"\r\n");
        t.NetworkDisconnect(handle);
        EXPECT_FALSE(t.IsConnected());
    }
    if (GetParam().callback) {
        // The client listened on IPv6, sent its IPv6 address, and the server came back to it.
        EXPECT_TRUE(s.Logged("callback handshake from [::1]:"));
        EXPECT_TRUE(s.Logged("connected back to [::1]:"));
    } else {
        // The address of the interface that reaches the server, as IPv6 text.
        EXPECT_EQ(s.SingleHandshakeAddress(), "::1");
    }
}

// A server that answers an IPv6 handshake with anything but "accept" may not read IPv6
// addresses: the error says so, with the code of a refused handshake.
TEST_P(OverIPv6, AHandshakeNotAcceptedSaysItWasOverIPv6) {
    LoggedServer s;
    TMFaults faults;
    faults.handshakeAnswer = "bad address";
    s.server.SetFaults(faults);
    TPZKWinsock t;
    TConnectOptions options{
        .Server = "::1", .ListenerPort = s.server.Port(), .TimeOut = 30, .OldConnectionOnly = GetParam().callback};
    const EBrokerError e = BrokerErrorOf([&] { t.NetworkConnect(options); });
    EXPECT_EQ(e.Code, kBrokerMError);
    EXPECT_EQ(e.Action.rfind("NetCall (over IPv6: the server did not accept this client's IPv6 address ::1", 0), 0u)
        << e.Action;
    EXPECT_FALSE(t.IsConnected());

    // Over IPv4 the error is the plain one.
    LoggedServer v4("127.0.0.1");
    v4.server.SetFaults(faults);
    options.Server = "127.0.0.1";
    options.ListenerPort = v4.server.Port();
    const EBrokerError plain = BrokerErrorOf([&] { t.NetworkConnect(options); });
    EXPECT_EQ(plain.Action, "NetCall");
    EXPECT_EQ(plain.Code, kBrokerMError);
}

// An M error in answer to an IPv6 handshake says so too; its step stays the M error's, so
// whatever the server's text, it is told apart from a handshake that was not accepted.
TEST_P(OverIPv6, AnMErrorInAnswerToTheHandshakeSaysItWasOverIPv6) {
    TMFaults faults;
    faults.handshakeAnswer = "\x18<NOADDR>TCPCONN^PZKTCP";
    for (const char* server : {"::1", "127.0.0.1"}) {
        SCOPED_TRACE(server);
        LoggedServer s(server);
        s.server.SetFaults(faults);
        TPZKWinsock t;
        const EBrokerError e = BrokerErrorOf([&] {
            t.NetworkConnect(
                {.Server = server, .ListenerPort = s.server.Port(), .TimeOut = 30, .OldConnectionOnly = GetParam().callback});
        });
        EXPECT_EQ(e.Code, kBrokerMError);
        EXPECT_EQ(e.Mnemonic, "M Error - Use ^ZOTER");
        EXPECT_EQ(e.Step, NetAction::MError);
        if (server == std::string("::1"))
            EXPECT_EQ(e.Action.rfind("<NOADDR>TCPCONN^PZKTCP (over IPv6: the server did not accept this client's IPv6 "
                                     "address ::1 in the handshake;",
                                     0),
                      0u)
                << e.Action;
        else
            EXPECT_EQ(e.Action, "<NOADDR>TCPCONN^PZKTCP");
        EXPECT_FALSE(t.IsConnected());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, OverIPv6, ::testing::Values(Mode{"single", false}, Mode{"callback", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// A zone names the interface; one that names none, and a malformed address, are refused before
// anything is looked up or connected, with the code of a name that does not resolve.
TEST(IPv6Addresses, ZonesAndMalformedAddresses) {
    LoggedServer s;
    for (const std::string server : {"::1%1", "[::1%1]"}) {
        SCOPED_TRACE(server);
        TPZKWinsock t;
        const int handle = t.NetworkConnect({.Server = server, .ListenerPort = s.server.Port(), .TimeOut = 30});
        ASSERT_GT(handle, 0);
        EXPECT_EQ(Echo(t, handle, "zone"), "literal \"zone\"\r\n");
        t.NetworkDisconnect(handle);
    }
    s.server.ClearCallLog();

    struct Case {
        const char* what;
        const char* server;
        const char* why;
    } cases[] = {
        {"a hex digit out of range", "::g", "\"::g\" is not a valid address"},
        {"an unclosed bracket", "[::1", "\"[::1\" is not a valid address"},
        {"a port inside the brackets", "[::1]:9200", "\"[::1]:9200\" is not a valid address"},
        {"an unknown zone", "fe80::1%nosuchif0",
         "\"fe80::1%nosuchif0\" is not a valid address: its zone \"nosuchif0\" is no network interface of this "
         "machine for that address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool callback : {false, true}) {
            TPZKWinsock t;
            const int before = OpenDescriptors(true);
            const EBrokerError e = BrokerErrorOf([&] {
                t.NetworkConnect(
                    {.Server = c.server, .ListenerPort = s.server.Port(), .TimeOut = 30, .OldConnectionOnly = callback});
            });
            EXPECT_EQ(e.Action, "connect");
            EXPECT_EQ(e.Code, kWsaHostNotFound);
            EXPECT_EQ(e.Mnemonic, c.why);
            EXPECT_EQ(e.Message, "Error encountered.\r\nFunction was: connect\r\nError was: " + std::string(c.why));
            EXPECT_FALSE(t.IsConnected());
            EXPECT_EQ(OpenDescriptors(true), before);
        }
        std::vector<TNetAddress> addresses;
        std::string why;
        EXPECT_EQ(NetLookup(c.server, addresses, why), kWsaHostNotFound);
        EXPECT_TRUE(addresses.empty());
        EXPECT_EQ(why, c.why);
    }
    EXPECT_TRUE(s.server.CallLog().empty());
}

// Of two addresses, the first a black hole (a listener whose queue is full leaves the SYN
// unanswered) and the second the server, the second is connected to once the first has had its
// 250 ms, long before the connect limit; a refused first address gives way at once. When every
// address fails, the first one's failure is the connect's.
TEST(IPv6Addresses, TheFirstAddressThatAnswersIsTaken) {
    TNetAddress v6, v4;
    ASSERT_TRUE(ParseIPv6("::1", v6));
    ASSERT_TRUE(ParseIPv4("127.0.0.1", v4));

    // One port on both families: a full listener on ::1 and the server on 127.0.0.1.
    TSocket full, filler;
    std::unique_ptr<LoggedServer> server;
    int port = 0;
    for (int tries = 0; tries < 50 && !server; ++tries) {
        full = TSocket();
        if (TSocket::Create(full, TAddressFamily::IPv6) || full.Bind(v6, 0) || full.Listen(0)) continue;
        TNetAddress bound;
        if (full.LocalAddress(bound, port)) continue;
        try {
            server = std::make_unique<LoggedServer>("127.0.0.1");
            server->server.Stop();
            server->server.Start(port, "127.0.0.1");
        } catch (const std::exception&) {
            server.reset();
        }
    }
    ASSERT_TRUE(server) << "no port free on both families";
    ASSERT_EQ(TSocket::Create(filler, TAddressFamily::IPv6), 0);
    ASSERT_EQ(filler.Connect(v6, port, TNetDeadline::In(5000)), 0);

    const auto connect = [&](const std::vector<TNetAddress>& addresses, TSocket& out, int64_t& ms,
                             int64_t limitMs = 20000) {
        const auto start = std::chrono::steady_clock::now();
        const TConnectOutcome o = NetConnectFirst(addresses, port, TNetDeadline::In(limitMs), out);
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return o;
    };
    TSocket socket;
    int64_t ms = 0;
    TConnectOutcome o = connect({v6, v4}, socket, ms);
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(o.To.SameHost(v4));
    EXPECT_GE(ms, kNextAttemptMs - 10);  // two clocks
    EXPECT_LT(ms, 10000);
    TNetAddress local;
    int localPort = 0;
    ASSERT_EQ(socket.LocalAddress(local, localPort), 0);
    EXPECT_EQ(local.Family, TAddressFamily::IPv4);

    server->server.Stop();
    TSocket none;
    o = connect({v4, v6}, none, ms, 1000);  // refused at once, then the black hole to the limit
    EXPECT_EQ(o.Code, kWsaTimedOut);
    EXPECT_GE(ms, 1000 - 10);
    EXPECT_FALSE(none.IsOpen());
    full = TSocket();
    filler = TSocket();
    o = connect({v4, v6}, none, ms);  // both refused: the first one's failure
    EXPECT_EQ(o.Code, kWsaConnRefused);
}

}  // namespace

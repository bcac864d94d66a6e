/*
 * Drives a TPZKWinsock over loopback against a ScriptedListener in the same process, and checks
 * both what the transport returns or raises and what the listener recorded. In the fixture tests,
 * options are set first, Connect adds server and port and keeps the handle, replies are queued on
 * the listener, and Call or the stream functions then send a request and take the next one. Tests
 * that need a new connection for each case build their own listener and transport inside the loop.
 * Time limits are tested with a FakeClock, so an hour costs no real waiting. Leaks are found by
 * counting open descriptors before and after, which needs the listener to be idle at the second
 * count.
 */
#include "BrokerChecks.h"
#include "Clock.h"
#include "HeldReply.h"
#include "Cursor.h"
#include "ScriptedListener.h"
#include "Wsockc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netdb.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvel;

namespace {

using namespace std::string_literals;

// Builds the whole text of a broker error for an exact comparison, line breaks included:
// Message("recv", "WSAETIMEDOUT") ends in "Function was: recv", CR LF, "Error was: WSAETIMEDOUT".
std::string Message(const std::string& action, const std::string& mnemonic) {
    return "Error encountered.\r\nFunction was: " + action + "\r\nError was: " + mnemonic;
}

// Gives -1 when the address can't be read, so that a failed lookup can't pass for a real port in a
// comparison.
int LocalPort(const TPZKWinsock& transport) {
    std::string address;
    int port = -1;
    return transport.Socket().LocalAddress(address, port) == 0 ? port : -1;
}

// The order of the members matters: they are destroyed in reverse, so the transport goes while its
// listener still exists.
class Transport : public ::testing::Test {
protected:
    void TearDown() override {
        // Both conditions are needed: handle stays -1 in a test that never connected, and stays
        // positive in one that has already disconnected by itself.
        if (handle > 0 && transport.IsConnected()) transport.NetworkDisconnect(handle);
    }
    // Overwrites only server, port and time limit. Flags such as OldConnectionOnly or
    // IsBackwardsCompatible keep what the test put into options, so they must be set before this
    // call. If NetworkConnect throws, handle keeps its earlier value.
    int Connect(const std::string& server = "127.0.0.1") {
        options.Server = server;
        options.ListenerPort = listener.Port();
        options.TimeOut = 30;
        handle = transport.NetworkConnect(options);
        return handle;
    }
    // Drops the security and application segments; a test that checks them calls tCall itself. A
    // broker error passes through as an exception, which the tests catch with BrokerErrorOf.
    std::string Call(int timeOut = 30, const std::string& api = "ORVEL TEST") {
        std::string sec, app;
        return transport.tCall(handle, api, "0", nullptr, sec, app, timeOut);
    }

    ScriptedListener listener;
    TPZKWinsock transport;
    TConnectOptions options;
    int handle = -1;
};

TEST_F(Transport, SingleConnectionAcceptedAndCallsKeepEveryByte) {
    ASSERT_GT(Connect("localhost"), 0);
    EXPECT_TRUE(transport.IsConnected());
    EXPECT_EQ(transport.Mode(), TConnectionMode::Single);
    ASSERT_EQ(listener.Handshakes().size(), 1u);
    // The 21 characters are 5 for "[PZK]", 5 digits, the line feed and 10 for "TCPConnect"; what
    // follows them is not compared. The escape \x0a ends before the T because T is no hex digit.
    EXPECT_EQ(listener.Handshakes()[0].substr(0, 21), "[PZK]10304\x0aTCPConnect"s);

    // Zero bytes and a reply larger than one receive chunk come back whole.
    std::string big(100'000, '\0');
    // Counts from 0 to 250 over and over, with 4 replaced by 0: positions 4 and 255 both hold a
    // zero byte, and no byte has the value 4. As 251 is prime, a chunk that was lost, doubled or
    // shifted by a power of two would not match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251 == 4 ? 0 : i % 251);
    // The s suffix keeps the zero byte and what follows it; as a plain literal the string would
    // end after the a.
    listener.AddReply(ScriptedListener::Reply{ScriptedListener::MakeReply("a\0b\r\nc"s, "", "seg"), std::string::npos, {}, false});
    listener.AddReply(big);
    // Starts with a text so that the check for an empty segment shows that the call cleared it,
    // not merely that nothing was written.
    std::string sec = "old", app;
    EXPECT_EQ(transport.tCall(handle, "ORVEL TEST", "0", nullptr, sec, app, 30), "a\0b\r\nc"s);
    EXPECT_EQ(sec, "");
    EXPECT_EQ(app, "seg");
    EXPECT_EQ(Call(), big);
    ASSERT_EQ(listener.Calls().size(), 2u);
    EXPECT_EQ(listener.Calls()[0].substr(0, 10), "[PZK]11302");
}

// One port that speaks only the callback protocol, seen by a client with or without the fallback,
// and with the listener dropping the first handshake by a close or by a reset.
struct CallbackOnlyCase {
    bool backwardsCompatible;
    bool resetOnDrop;
};
// GoogleTest finds this by argument lookup and uses it to show the parameter; without it the
// struct would be printed as raw bytes.
void PrintTo(const CallbackOnlyCase& c, std::ostream* os) { *os << c.backwardsCompatible << c.resetOnDrop; }

class CallbackOnly : public Transport, public ::testing::WithParamInterface<CallbackOnlyCase> {};

// Both ways of dropping the connection must lead to the same result, so resetOnDrop only changes
// the listener and no expectation depends on it. The strict cases end inside the if; the code
// after it is the fallback.
TEST_P(CallbackOnly, FallsBackOrRaisesTheProtocolMessage) {
    listener.SetCallbackOnly(GetParam().resetOnDrop);
    options.IsBackwardsCompatible = GetParam().backwardsCompatible;
    if (!GetParam().backwardsCompatible) {
        const int before = OpenDescriptors(true);
        const EBrokerError e = BrokerErrorOf([&] { Connect(); });
        EXPECT_EQ(e.Message,
                  "Broker requires a UCX or single connection protocol and this port uses the callback protocol.  "
                  "The application is specified to be non-backwards compatible.  Installing patch PZK*1.1*35 and "
                  "activating this port number for UCX connections will correct the problem.");
        EXPECT_EQ(e.Code, 0);
        EXPECT_FALSE(transport.IsConnected());
        EXPECT_EQ(listener.Handshakes().size(), 1u);
        // The listener's side of the connection is gone too.
        EXPECT_TRUE(listener.WaitIdle());
        // Compared only after WaitIdle: the listener's end of the connection is a descriptor of
        // this process too, and would look like a leak while it is open.
        EXPECT_EQ(OpenDescriptors(true), before);
        // Nothing but the handshake reached it: no stranger's bytes (a TLS client's hello).
        EXPECT_TRUE(listener.Calls().empty()) << listener.Calls().size();
        return;
    }
    ASSERT_GT(Connect(), 0);
    EXPECT_TRUE(transport.IsConnected());
    EXPECT_EQ(transport.Mode(), TConnectionMode::Callback);
    // The order shows the fallback: first the single-connection format in square brackets, which
    // the port drops, then the callback format in braces.
    ASSERT_EQ(listener.Handshakes().size(), 2u);
    EXPECT_EQ(listener.Handshakes()[0].substr(0, 5), "[PZK]");
    EXPECT_EQ(listener.Handshakes()[1].substr(0, 5), "{PZK}");
    // The handle is the socket the server connected back to.
    EXPECT_EQ(LocalPort(transport), listener.CallbackPort());
    listener.AddReply("in callback format");
    EXPECT_EQ(Call(), "in callback format");
    EXPECT_EQ(listener.Calls().at(0).substr(0, 5), "{PZK}");
}

INSTANTIATE_TEST_SUITE_P(Modes, CallbackOnly,
                         ::testing::Values(CallbackOnlyCase{true, false}, CallbackOnlyCase{true, true},
                                           CallbackOnlyCase{false, false}, CallbackOnlyCase{false, true}),
                         [](const auto& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores, so the two flags become words: {false, true} gives
                             // "StrictReset".
                             return std::string(info.param.backwardsCompatible ? "BackwardsCompatible" : "Strict") +
                                    (info.param.resetOnDrop ? "Reset" : "Closed");
                         });

// A transport whose every read fails with the code the test gives it (0: the server closed the
// connection): the reply to its handshake never comes.
class TFailingReads : public TPZKWinsock {
public:
    explicit TFailingReads(int code) : FCode(code) {}

protected:
    // Replaces only the reading side and never looks at the socket, so whatever the listener
    // answers is ignored and no time passes. Code 0 together with received = 0 is how an orderly
    // end of the connection looks to the caller.
    int ReceiveBytes(char*, size_t, size_t& received, const TNetDeadline&) override {
        received = 0;
        return FCode;
    }

private:
    int FCode;
};

// Without the fallback, a single-connection handshake that the server ended (closed, or reset
// while the reply was read) gets the message of a port of the callback protocol; a read that
// failed in another way is reported as it failed.
TEST(CallbackOnlyPort, IsToldByTheServerEndingTheHandshake) {
    // The first two codes mean that the server ended the handshake and give the protocol message;
    // the last two are failures of another kind and must keep their own code and mnemonic.
    struct Case {
        const char* what;
        int code;
        const char* mnemonic;  // of the failure reported as it is; nullptr: the protocol message
    } cases[] = {
        {"the server closed the connection", 0, nullptr},
        {"the server reset the connection", kWsaConnReset, nullptr},
        {"this side gave the connection up", kWsaConnAborted, "WSAECONNABORTED"},
        {"the network went down", kWsaNetDown, "WSAENETDOWN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedListener listener;
        TFailingReads t(c.code);
        const EBrokerError e = BrokerErrorOf(
            [&] { t.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = listener.Port(), .TimeOut = 30}); });
        if (!c.mnemonic) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix without scanning the rest of the message.
            EXPECT_EQ(e.Message.rfind("Broker requires a UCX or single connection protocol", 0), 0u) << e.Message;
            EXPECT_EQ(e.Action, "");
            // The code is 0 even in the reset case: the protocol message replaces the socket error
            // and does not carry its code.
            EXPECT_EQ(e.Code, 0);
        } else {
            EXPECT_EQ(e.Message, Message("recv", c.mnemonic));
            EXPECT_EQ(e.Code, c.code);
        }
        EXPECT_FALSE(t.IsConnected());
    }
}

TEST_F(Transport, OldConnectionOnlyMakesNoSingleConnectionAttempt) {
    // Has to be set before Connect, which passes it on unchanged.
    options.OldConnectionOnly = true;
    ASSERT_GT(Connect(), 0);
    EXPECT_TRUE(transport.IsConnected());
    // A single handshake, already in the callback format, proves that the other protocol was not
    // tried first.
    ASSERT_EQ(listener.Handshakes().size(), 1u);
    EXPECT_EQ(listener.Handshakes()[0].substr(0, 5), "{PZK}");
    // The request tells the server where to connect back to: the client's address and the port on
    // which it waits, here the same one the listener then used.
    EXPECT_NE(listener.Handshakes()[0].find("TCPconnect^127.0.0.1^" + std::to_string(listener.CallbackPort()) + "^"),
              std::string::npos);
    listener.AddReply("x");
    EXPECT_EQ(Call(), "x");
}

TEST_F(Transport, ConnectFailuresRaiseConnectAndLeaveNoDescriptor) {
    // A bound socket that does not listen refuses connections.
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then tells which. The socket
    // stays open until the loop is over, so that no other program can take the port and start to
    // accept on it.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const int refusingPort = ntohs(sa.sin_port);

    // Each failure is tried with and without the fallback and expects the same error, so a
    // fallback must not hide or change the reason why the server could not be reached.
    struct Case {
        const char* what;
        std::string server;
        int port;
        bool backwardsCompatible;
        int code;
        const char* mnemonic;
    } cases[] = {
        {"unknown host, single connection", "no-such-host.invalid", listener.Port(), false, 11001, "WSAHOST_NOT_FOUND"},
        {"unknown host, with fallback", "no-such-host.invalid", listener.Port(), true, 11001, "WSAHOST_NOT_FOUND"},
        {"refused, single connection", "127.0.0.1", refusingPort, false, 10061, "WSAECONNREFUSED"},
        {"refused, with fallback", "127.0.0.1", refusingPort, true, 10061, "WSAECONNREFUSED"},
    };
    // A first lookup loads what the resolver keeps for the process.
    BrokerErrorOf([&] {
        // Without this the first case would count its descriptors too early, and anything the
        // resolver keeps open would look like a leak.
        transport.NetworkConnect({.Server = "no-such-host.invalid", .ListenerPort = listener.Port(), .TimeOut = 30});
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = OpenDescriptors(true);
        const EBrokerError e = BrokerErrorOf([&] {
            transport.NetworkConnect(
                {.Server = c.server, .ListenerPort = c.port, .TimeOut = 30, .IsBackwardsCompatible = c.backwardsCompatible});
        });
        EXPECT_EQ(e.Action, "connect") << c.server;
        EXPECT_EQ(e.Code, c.code) << c.server;
        EXPECT_EQ(e.Message, Message("connect", c.mnemonic));
        EXPECT_FALSE(transport.IsConnected());
        EXPECT_EQ(OpenDescriptors(true), before) << c.server;
    }
    ::close(bound);
    // The unknown-host cases name the listener's real port, so a connection that was made in spite
    // of the failed lookup would show up here.
    EXPECT_TRUE(listener.Handshakes().empty());
}

// The listener accepts the connection but answers the handshake with something other than a
// welcome. "(connection lost)" makes NetworkConnect return -1 without an exception, while another
// text raises an M error; both formats must behave alike.
TEST_F(Transport, HandshakeAnswers) {
    struct Case {
        const char* what;
        bool callback;
        const char* answer;
        bool raises;
    } cases[] = {{"\"(connection lost)\", single connection", false, "(connection lost)", false},
                 {"\"(connection lost)\", callback", true, "(connection lost)", false},
                 {"another answer, single connection", false, "no thanks", true},
                 {"another answer, callback", true, "no thanks", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedListener server;
        server.SetHandshakeAnswer(c.answer);
        TPZKWinsock t;
        const TConnectOptions options{
            .Server = "127.0.0.1", .ListenerPort = server.Port(), .TimeOut = 30, .OldConnectionOnly = c.callback};
        // The listener must be at rest before the first count as well, or the two counts would not
        // compare the same state.
        ASSERT_TRUE(server.WaitIdle());
        const int before = OpenDescriptors(true);
        if (c.raises) {
            const EBrokerError e = BrokerErrorOf([&] { t.NetworkConnect(options); });
            EXPECT_EQ(e.Action, "NetCall");
            EXPECT_EQ(e.Code, kBrokerMError);
            EXPECT_EQ(e.Mnemonic, "M Error - Use ^ZOTER");
        } else {
            // A failure without an exception: a caller that only catches errors would miss it and
            // has to check the handle too.
            EXPECT_EQ(t.NetworkConnect(options), -1);
        }
        EXPECT_FALSE(t.IsConnected());
        // An answered handshake is final: it is neither repeated nor followed by one in the other
        // format.
        EXPECT_EQ(server.Handshakes().size(), 1u);
        // The client closed every socket it opened (the listener then sees its end).
        ASSERT_TRUE(server.WaitIdle());
        EXPECT_EQ(OpenDescriptors(true), before);
    }
}

// A limit and the socket error that its expiry gives: 1 ends as a time-out, 0 as an interrupted
// call.
struct TimeOutCase {
    int timeOut;
    int code;
    const char* mnemonic;
};
void PrintTo(const TimeOutCase& c, std::ostream* os) { *os << c.timeOut; }

class TimeOut : public Transport, public ::testing::WithParamInterface<TimeOutCase> {};

// A call that gives up leaves its reply on the way. Replies carry no sign of the request they
// belong to in this test, so the next call must first remove "late", or it would return it as its
// own result.
TEST_P(TimeOut, LateReplyIsDrainedByTheNextCall) {
    ASSERT_GT(Connect(), 0);
    FakeClock clock;
    HeldReply held;
    listener.AddReply(held.Make(&clock, 5000, "late"));
    listener.AddReply("fresh");

    const EBrokerError e = BrokerErrorOf([&] { Call(GetParam().timeOut); });
    // Set after the error was caught, so that the late reply can now come and the next call has
    // something to read away.
    held.released = true;
    EXPECT_EQ(e.Action, "recv");
    EXPECT_EQ(e.Code, GetParam().code);
    EXPECT_EQ(e.Message, Message("recv", GetParam().mnemonic));
    EXPECT_TRUE(transport.xFlush());

    // The next call reads the late reply away first, then gets its own.
    EXPECT_EQ(Call(GetParam().timeOut), "fresh");
    EXPECT_FALSE(transport.xFlush());
    // One request for each Call: reading the late reply away sends nothing of its own.
    EXPECT_EQ(listener.Calls().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Limits, TimeOut,
                         ::testing::Values(TimeOutCase{1, 10060, "WSAETIMEDOUT"},
                                           TimeOutCase{0, 10004, "WSAEINTR"}),
                         [](const auto& info) { return "Limit" + std::to_string(info.param.timeOut); });

// The counterpart of the time-out test: 900 ms on the fake clock are less than the limit of 1
// second, where 5000 ms were more.
TEST_F(Transport, ReplyWithinItsLimitIsNotCut) {
    ASSERT_GT(Connect(), 0);
    FakeClock clock;
    HeldReply held;
    // Released beforehand, so that the reply is not held back while the call waits for it.
    held.released = true;
    listener.AddReply(held.Make(&clock, 900, "in time"));
    EXPECT_EQ(Call(1), "in time");
}

// The number u411 says how often the listener reports that it could not read the request. With 3,
// tries one to three fail and the fourth gets the reply; with 4 or 6 the transport stops after the
// fourth try and raises the error.
TEST_F(Transport, IncompleteReadsAreResentAtMostFourTimes) {
    struct Case {
        const char* what;
        int u411;
        bool raises;
    } cases[] = {{"three: the fourth try works", 3, false},
                 {"four: given up", 4, true},
                 {"six: given up after four", 6, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedListener server;
        TPZKWinsock t;
        const int h = t.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = server.Port(), .TimeOut = 30});
        server.SetU411(c.u411);
        server.AddReply("fourth");
        std::string sec, app;
        if (c.raises) {
            const EBrokerError e = BrokerErrorOf([&] { t.tCall(h, "ORVEL TEST", "0", nullptr, sec, app, 30); });
            EXPECT_EQ(e.Action, "Repeated Incomplete Reads on the server");
            EXPECT_EQ(e.Code, kBrokerIncompleteReads);
            EXPECT_EQ(e.Mnemonic, "Server unable to read input data correctly.");
        } else {
            EXPECT_EQ(t.tCall(h, "ORVEL TEST", "0", nullptr, sec, app, 30), "fourth");
            EXPECT_EQ(app, "");
        }
        const auto calls = server.Calls();
        // Four requests in every case: three failures and a success, or four failures. With 6 this
        // shows that the transport stops by its own count and not when the listener stops
        // complaining.
        ASSERT_EQ(calls.size(), 4u) << c.u411;
        // A repeated request must be the same, byte for byte, as the first.
        for (const auto& request : calls) EXPECT_EQ(request, calls[0]);
        t.NetworkDisconnect(h);
    }
}

TEST_F(Transport, MErrorReply) {
    ASSERT_GT(Connect(), 0);
    // The byte \x18 at the start of the data marks an M error; the text after it becomes the
    // Action of the exception.
    listener.AddReply("\x18<UNDEFINED>EN+3^ORVTEST");
    listener.AddReply("after");
    const EBrokerError e = BrokerErrorOf([&] { Call(); });
    EXPECT_EQ(e.Action, "<UNDEFINED>EN+3^ORVTEST");
    EXPECT_EQ(e.Code, kBrokerMError);
    EXPECT_EQ(e.Message, Message("<UNDEFINED>EN+3^ORVTEST", "M Error - Use ^ZOTER"));
    // The error reply was read to its end, so nothing is owed and the next call gets "after", not
    // a remainder.
    EXPECT_FALSE(transport.xFlush());
    EXPECT_EQ(Call(), "after");
}

TEST_F(Transport, ServerClosingDuringTheReplyIsConnectionLost) {
    // 1 security length byte, 3 security bytes, 1 application length byte, 10 data bytes, end.
    const std::string reply = ScriptedListener::MakeReply("0123456789", "sec");
    // The cuts fall on the borders of the layout above: 0 sends nothing, 1 only the security
    // length, 2 one of the three security bytes, 5 everything before the data, 9 four of the ten
    // data bytes, and the last one all but the final byte. Even there the reply must not count as
    // complete.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{9}, reply.size() - 1}) {
        ScriptedListener server;
        TPZKWinsock t;
        const int h = t.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = server.Port(), .TimeOut = 30});
        ScriptedListener::Reply r;
        r.Bytes = reply;
        r.CloseAfter = cut;
        server.AddReply(r);
        std::string sec, app;
        const EBrokerError e = BrokerErrorOf([&] { t.tCall(h, "ORVEL TEST", "0", nullptr, sec, app, 30); });
        EXPECT_EQ(e.Action, "connection lost") << cut;
        EXPECT_EQ(e.Code, 0) << cut;
        // Nothing is owed after the server has closed: there is no late reply that a next call
        // could read away.
        EXPECT_FALSE(t.xFlush());
        t.NetworkDisconnect(h);
    }
}

TEST_F(Transport, DisconnectSendsTheClosingRequestOnlyWhenConnected) {
    transport.NetworkDisconnect(5);  // never connected: nothing happens
    const int before = OpenDescriptors(true);
    ASSERT_GT(Connect(), 0);
    // Handles of 0 or less are ignored even while a connection is open, as the two checks below
    // confirm.
    transport.NetworkDisconnect(0);
    transport.NetworkDisconnect(-1);
    EXPECT_TRUE(listener.Calls().empty());
    EXPECT_TRUE(transport.IsConnected());

    transport.NetworkDisconnect(handle);
    EXPECT_FALSE(transport.IsConnected());
    ASSERT_EQ(listener.Calls().size(), 1u);
    EXPECT_EQ(listener.Calls()[0], transport.Encoder().BuildCloseRequest());
    // Closed with linger time 0: the server sees a reset, not an orderly end.
    ASSERT_TRUE(listener.WaitIdle());
    // Known only once the listener has seen the end of the connection, hence the wait before it.
    EXPECT_TRUE(listener.LastEndWasReset());
    EXPECT_EQ(OpenDescriptors(true), before);
    transport.NetworkDisconnect(handle);  // already closed: nothing is sent
    EXPECT_EQ(listener.Calls().size(), 1u);
}

TEST_F(Transport, DisconnectInCallbackModeSendsTheCallbackClosingRequest) {
    options.OldConnectionOnly = true;
    ASSERT_GT(Connect(), 0);
    transport.NetworkDisconnect(handle);
    EXPECT_FALSE(transport.IsConnected());
    ASSERT_EQ(listener.Calls().size(), 1u);
    // Compared with the literal text and not with what the encoder builds, so a change in the
    // callback format fails here.
    EXPECT_EQ(listener.Calls()[0], "{PZK}0001000005#BYE#");
}

TEST_F(Transport, DisconnectAfterTheServerClosedDropsTheError) {
    const int before = OpenDescriptors(true);
    ASSERT_GT(Connect(), 0);
    ScriptedListener::Reply last;
    last.Bytes = ScriptedListener::MakeReply("bye now");
    // The reply is complete, so the call succeeds; the connection ends behind it, and the client
    // first meets that when it disconnects.
    last.CloseAfterReply = true;
    listener.AddReply(last);
    EXPECT_EQ(Call(), "bye now");
    // Makes sure that the listener's end is closed before the disconnect; otherwise the closing
    // request might still be delivered and the error path would not be tested.
    ASSERT_TRUE(listener.WaitIdle());
    EXPECT_NO_THROW(transport.NetworkDisconnect(handle));
    // The connection is gone: the transport says so, and nothing is left open.
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(transport.State(), TConnectionState::Closed);
    EXPECT_EQ(OpenDescriptors(true), before);

    // The descriptor's number is free again and may be handed out at once; a second disconnect
    // with the old handle (the broker closes again after a failed sign-on) must not touch it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // New descriptors get the lowest free numbers, so one end of the pipe may have the old
    // handle's number: with handle 9 and a pipe of 9 and 10, reused is 9. It is -1 if neither end
    // has it, and then only the check of the pipe's content applies.
    const int reused = fds[0] == handle ? fds[0] : fds[1] == handle ? fds[1] : -1;
    EXPECT_NO_THROW(transport.NetworkDisconnect(handle));
    if (reused >= 0) {
        // F_GETFD fails with -1 on a closed descriptor and changes nothing on an open one.
        EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "the pipe that took the number was closed";
    }
    const int writeEnd = fds[1];
    EXPECT_EQ(::write(writeEnd, "x", 1), 1);
    char c = 0;
    // The x was written after the second disconnect, so bytes that the disconnect had put into the
    // pipe would be read before it.
    EXPECT_EQ(::read(fds[0], &c, 1), 1);  // nothing else was written into the pipe
    EXPECT_EQ(c, 'x');
    ::close(fds[0]);
    ::close(fds[1]);
    // The old number belongs to no connection any more, so TearDown must not use it.
    handle = -1;
}

TEST_F(Transport, DebugModeShowsAddressAndPortFirstAndHasNoLimit) {
    // A clean disconnect removes the blocking hook that earlier connects of the process installed.
    {
        ScriptedListener server;
        TPZKWinsock t;
        t.NetworkDisconnect(t.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = server.Port(), .TimeOut = 30}));
    }
    std::string shown;
    // A count this test can't produce, so that the later check for 0 fails if the hook was never
    // called.
    size_t handshakesWhenShown = 99;
    // The hook holds references to local variables and is therefore removed as soon as the connect
    // is over.
    SetDebugInfoHook([&](const std::string& text) {
        shown = text;
        handshakesWhenShown = listener.Handshakes().size();
    });
    // Called directly because the options differ from the fixture's; the result still goes into
    // handle so that TearDown closes the connection.
    handle = transport.NetworkConnect({.Server = "127.0.0.1",
                                       .ListenerPort = listener.Port(),
                                       .TimeOut = 30,
                                       .ForegroundM = true,
                                       .OldConnectionOnly = true});
    SetDebugInfoHook(nullptr);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(shown, "Start M job D EN^PZKTCP\r\nAddr = 127.0.0.1\r\nPort = " + std::to_string(listener.CallbackPort()) +
                         "\r\nNot encrypted");
    // The text has to appear before any handshake: it gives the address and port needed to start
    // the server's job by hand.
    EXPECT_EQ(handshakesWhenShown, 0u);

    FakeClock clock;
    HeldReply held;
    held.released = true;
    // An hour on the fake clock against a limit of 1 second: in debug mode the limit given to the
    // call does not apply.
    listener.AddReply(held.Make(&clock, 3'600'000, "slow but fine"));
    EXPECT_EQ(Call(1), "slow but fine");
}

TEST_F(Transport, HourglassDuringCallsButNotForTheKeepAlive) {
    ASSERT_GT(Connect(), 0);
    std::vector<std::string> events;
    // These hooks refer to the local events, so they are cleared at the end of the test; TearDown
    // still disconnects after events is gone.
    SetCursorHooks({[] { return true; }, [&] { events.push_back("hourglass"); }, [&] { events.push_back("restore"); },
                    [&] { events.push_back("default"); }});
    Call();
    EXPECT_EQ(events, (std::vector<std::string>{"hourglass", "restore"}));
    events.clear();
    // This call name is the keep-alive, which must leave the cursor alone.
    Call(30, "PZK IM HERE");
    EXPECT_TRUE(events.empty());
    // Written as two literals because f and a are hex digits: in one literal the escape would
    // swallow them.
    listener.AddReply("\x18" "fault");
    BrokerErrorOf([&] { Call(); });
    // On an error the cursor is first set to the default, and the earlier one is put back only
    // afterwards.
    EXPECT_EQ(events, (std::vector<std::string>{"hourglass", "default", "restore"}));
    SetCursorHooks({});
}

// ------------------------------------------------------------------ replies read as a stream

namespace {

// Data of n bytes with zero bytes, CR LF and 8-bit bytes among them.
std::string StreamData(size_t n) {
    std::string data(n, '\0');
    // Counts from 0 to 252 over and over, with 4 replaced by 0, for example at positions 4 and
    // 257, so no byte has the value 4.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i % 253 == 4 ? 0 : i % 253);
    return data;
}

}  // namespace

// Splits a streamed call into its two steps: Start sends the request, and ReadAll may follow only
// if Start returned true. On false there is nothing to read: the reply is already in whole, or a
// refusal is in sec.
class Stream : public Transport {
protected:
    // Starts the call: true when its data follows in pieces.
    bool Start(TByteBuffer& whole, std::string& sec) {
        std::string app;
        return transport.tCallStream(handle, "ORVEL TEST", "0", nullptr, sec, app, 30, whole);
    }
    // Reads the pieces to the end (or the first failure, rethrown); their sizes into sizes.
    std::string ReadAll(std::vector<size_t>* sizes = nullptr) {
        std::string all;
        for (std::string_view piece;;) {
            const bool more = transport.ReadPiece(piece);
            // Added before the flag is looked at, because the piece that comes with false is the
            // last one and still belongs to the data.
            all += piece;
            if (sizes) sizes->push_back(piece.size());
            if (!more) return all;
        }
    }
};

TEST_F(Stream, TheDataComesInPiecesOfAtMostAPieceEachAndWhole) {
    ASSERT_GT(Connect(), 0);
    // Five full pieces and a remainder need at least six reads, which is why more than five sizes
    // are expected below.
    const std::string data = StreamData(5 * kStreamPiece + 12345);
    listener.AddReply(data);
    listener.AddReply("short");
    listener.AddReply("after");
    TByteBuffer whole;
    std::string sec;
    ASSERT_TRUE(Start(whole, sec));
    EXPECT_TRUE(transport.Streaming());
    EXPECT_EQ(transport.State(), TConnectionState::ReplyPending);
    std::vector<size_t> sizes;
    // Compared inside EXPECT_TRUE so that a failure does not print the whole data.
    EXPECT_TRUE(ReadAll(&sizes) == data);
    EXPECT_GT(sizes.size(), 5u);
    for (const size_t size : sizes) EXPECT_LE(size, kStreamPiece);
    EXPECT_FALSE(transport.Streaming());
    // The last piece also ends the reply, so the connection is ready for the next request without
    // a further step.
    EXPECT_EQ(transport.State(), TConnectionState::Open);
    // A reply that comes at once is handed over whole.
    EXPECT_FALSE(Start(whole, sec));
    EXPECT_EQ(whole.View(), "short");
    EXPECT_EQ(Call(), "after");
}

TEST_F(Stream, TheServersOwnAnswersEndAsTheyEndACall) {
    ASSERT_GT(Connect(), 0);
    const std::string data = StreamData(3 * kStreamPiece);
    ScriptedListener::Reply refused;
    refused.Bytes = ScriptedListener::MakeReply(data, "Not today.");
    listener.AddReply(refused);
    listener.AddReply("\x18<UNDEFINED>ZZ+1^ORVTEST" + std::string(100000, 'x'));
    listener.SetU411(1);
    listener.AddReply(data);
    TByteBuffer whole;
    std::string sec;
    // A refusal: read whole, its text in the security segment.
    EXPECT_FALSE(Start(whole, sec));
    EXPECT_EQ(sec, "Not today.");
    // An M error: the broker error of a call.
    const EBrokerError e = BrokerErrorOf([&] { Start(whole, sec); });
    EXPECT_EQ(e.Code, kBrokerMError);
    // The first 23 characters are the error text; the long filler after it only makes the reply
    // too big to arrive like a short one.
    EXPECT_EQ(e.Action.substr(0, 23), "<UNDEFINED>ZZ+1^ORVTEST");
    // An incomplete read: the request is sent again and its reply streams.
    ASSERT_TRUE(Start(whole, sec));
    EXPECT_TRUE(ReadAll() == data);
    // Three calls and one repetition after the incomplete read make four requests.
    EXPECT_EQ(listener.Calls().size(), 4u);
}

TEST_F(Stream, AReplyCutOffMidwayIsConnectionLostNeverAShortReply) {
    ASSERT_GT(Connect(), 0);
    ScriptedListener::Reply cut;
    cut.Bytes = ScriptedListener::MakeReply(StreamData(4 * kStreamPiece));
    // More than two pieces arrive before the end, so Start succeeds and the failure comes up while
    // the pieces are read. The caller has then already used part of the data and must be told that
    // it is incomplete.
    cut.CloseAfter = 2 * kStreamPiece + 7;
    listener.AddReply(cut);
    TByteBuffer whole;
    std::string sec;
    ASSERT_TRUE(Start(whole, sec));
    std::string got;
    const EBrokerError e = BrokerErrorOf([&] { got = ReadAll(); });
    EXPECT_EQ(e.Action, "connection lost");
    EXPECT_FALSE(transport.Streaming());
    // A connection lost during a reply ends as Failed, unlike the Closed state that a disconnect
    // leaves.
    EXPECT_EQ(transport.State(), TConnectionState::Failed);
}

TEST_F(Stream, TheReadersTimeIsNotTheServersButAStallEndsAtTheLimit) {
    ASSERT_GT(Connect(), 0);
    FakeClock clock;
    const std::string data = StreamData(3 * kStreamPiece);
    listener.AddReply(data);
    // Atomic because the test sets it while the listener, working at the same time, reads it in
    // Pause.
    std::atomic<bool> released{false};
    ScriptedListener::Reply stalled;
    stalled.Bytes = ScriptedListener::MakeReply(data);
    stalled.PauseAt = kStreamPiece;
    // Time goes on while the server sends nothing (the reader waits in it, between pieces or not).
    stalled.Pause = [&] {
        // Each pass moves the fake clock on by a second, so the limit of 30 seconds is over after
        // some thirty short sleeps. The bound of 10000 passes keeps a failing test from hanging.
        for (int i = 0; i < 10000 && !released; ++i) {
            clock.Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    listener.AddReply(stalled);
    listener.AddReply("fresh");
    TByteBuffer whole;
    std::string sec;

    // The reader takes a minute over each piece: the reply still comes within its limit.
    ASSERT_TRUE(Start(whole, sec));
    std::string got;
    for (std::string_view piece;;) {
        const bool more = transport.ReadPiece(piece);
        got += piece;
        // A minute for each of at least three pieces is far above the limit of 30 seconds, so the
        // stream would time out if the reader's own time were counted.
        clock.Advance(60000);
        if (!more) break;
    }
    EXPECT_TRUE(got == data);

    // The server stalls past the limit: a time-out, and the rest of the reply is owed.
    ASSERT_TRUE(Start(whole, sec));
    const EBrokerError e = BrokerErrorOf([&] { ReadAll(); });
    // Ends the pause, so that the listener sends the rest of the reply; the call below reads that
    // away before it gets "fresh".
    released = true;
    EXPECT_EQ(e.Code, kWsaTimedOut);
    EXPECT_EQ(e.Action, "recv");
    EXPECT_FALSE(transport.Streaming());
    EXPECT_TRUE(transport.xFlush());
    EXPECT_EQ(Call(), "fresh");
}

TEST_F(Stream, AStreamLeftIsReadAwayByTheNextCallAndBlocksNoneBefore) {
    ASSERT_GT(Connect(), 0);
    listener.AddReply(StreamData(4 * kStreamPiece));
    listener.AddReply("fresh");
    TByteBuffer whole;
    std::string sec;
    ASSERT_TRUE(Start(whole, sec));
    std::string_view piece;
    ASSERT_TRUE(transport.ReadPiece(piece));
    // No request goes out while the reply is read.
    std::string app;
    // Refused before anything is sent: the listener still has one request, and the stream goes on
    // undisturbed.
    EXPECT_THROW(transport.tCall(handle, "ORVEL TEST", "0", nullptr, sec, app, 30), Exception);
    EXPECT_EQ(listener.Calls().size(), 1u);
    EXPECT_TRUE(transport.Streaming());

    // Gives up the stream but not the connection: the unread rest counts as owed, just as after a
    // time-out, and the next call removes it.
    transport.AbandonStream();
    EXPECT_FALSE(transport.Streaming());
    EXPECT_TRUE(transport.xFlush());
    EXPECT_EQ(Call(), "fresh");
    // Without a stream in progress, reading a piece is an error and not an empty result.
    EXPECT_THROW(transport.ReadPiece(piece), Exception);
}

// A transport whose last socket call failed with the code the test gives it.
class TLastSocketError : public TPZKWinsock {
public:
    using TPZKWinsock::SetSocketError;
};

// A positive errType is itself the code, 0 takes the last socket error, and a negative one gives
// code 0 whatever the socket said: -5 with 10054 ends as 0. Only the interrupted call and the
// time-out leave a reply owed, as only there may it still come.
TEST(NetError, MessageCodeAndMnemonic) {
    ScriptedListener listener;
    struct Case {
        const char* what;
        int errType, lastError, code;
        const char* mnemonic;
        bool flush;
    } cases[] = {
        {"a server error", 20201, 0, 20201, "Remote procedure not registered to application.", false},
        {"a reset", 0, 10054, 10054, "WSAECONNRESET", false},
        {"an interrupted call", 0, 10004, 10004, "WSAEINTR", true},
        {"a time-out", 0, 10060, 10060, "WSAETIMEDOUT", true},
        {"an unnamed code", 0, 12345, 12345, "12345", false},
        {"a negative error type", -5, 10054, 0, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On an open connection, so that a cut-off request can leave its reply owed.
        TLastSocketError t;
        ASSERT_GT(t.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = listener.Port(), .TimeOut = 30}), 0);
        // No call is under way, so the flush flag checked below can come only from NetError.
        ASSERT_FALSE(t.NetCallPending());
        t.SetSocketError(c.lastError);
        const EBrokerError e = BrokerErrorOf([&] { t.NetError("some step", c.errType); });
        EXPECT_EQ(e.Code, c.code);
        EXPECT_EQ(e.Mnemonic, c.mnemonic);
        EXPECT_EQ(e.Action, "some step");
        EXPECT_EQ(e.Message, Message("some step", c.mnemonic));
        EXPECT_EQ(t.xFlush(), c.flush) << c.code;
        EXPECT_TRUE(t.IsConnected()) << c.code;  // an error raised is no end of the connection
    }
}

// The expected values are written as numbers, so that a wrong constant in the code under test
// can't agree with itself.
TEST(SocketCodes, ErrnoAndLookupResultsMapToWindowsSocketsCodes) {
    EXPECT_EQ(WsaCodeFromErrno(ECONNRESET), 10054);
    EXPECT_EQ(WsaCodeFromErrno(ETIMEDOUT), 10060);
    EXPECT_EQ(WsaCodeFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(WsaCodeFromErrno(EINTR), 10004);
    EXPECT_EQ(WsaCodeFromErrno(EBADF), 10009);
    EXPECT_EQ(WsaCodeFromErrno(EWOULDBLOCK), 10035);
    EXPECT_EQ(WsaCodeFromErrno(ENOTSOCK), 10038);
    EXPECT_EQ(WsaCodeFromErrno(EHOSTUNREACH), 10065);
    // Writing to a connection that the other side has ended gives the same code as a reset, so
    // callers need to know only one.
    EXPECT_EQ(WsaCodeFromErrno(EPIPE), 10054);
    EXPECT_EQ(WsaCodeFromAddrInfo(EAI_NONAME, 0), 11001);
    EXPECT_EQ(WsaCodeFromAddrInfo(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(WsaCodeFromAddrInfo(EAI_FAIL, 0), 11003);
}

} // namespace

// The simulated server over real sockets: both handshakes, the closing request, the call log,
// the fault settings, and a clean stop.
#include "BrokerChecks.h"
#include "MServer.h"
#include "ProcedureGroups.h"
#include "RawClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Polls pred for up to five seconds.
template <class F>
bool WaitFor(F pred) {
    // 500 rounds of 10 ms make the five seconds; the time pred itself takes comes on top.
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look, so that a change during the final sleep still counts.
    return pred();
}

// A client connected with the single-connection handshake.
raw::Client SingleClient(MServer& s) {
    // The checks here are EXPECT and not ASSERT, because a fatal googletest assertion returns
    // without a value and so needs a void function.
    raw::Client c;
    EXPECT_TRUE(c.Connect(s.Port()));
    EXPECT_TRUE(c.Send(raw::SingleConnect()));
    EXPECT_EQ(c.Read().data, "accept");
    return c;
}

// Takes parameters already in wire form and returns the data part of the reply; the server's echo
// names the type and content of each one it decoded.
std::string Echo(raw::Client& c, const std::string& items) {
    EXPECT_TRUE(c.Send(raw::SingleCall("ZZ ECHO", items)));
    return c.Read().data;
}

} // namespace

TEST(Listener, SingleConnectionHandshakeThenCallsOnTheSameConnection) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Client c = SingleClient(s);
    // The digit 2 opens a list of subscript and value pairs, t announces another pair and f ends
    // the parameter. So "1"="A" is followed by t and then "2" with an empty value, which stays
    // empty when sent raw.
    EXPECT_EQ(Echo(c, raw::Lit("hello") + "2" + raw::L3("1") + raw::L3("A") + "t" + raw::L3("2") + raw::L3("") + "f"),
              "literal \"hello\"\r\nlist \"\" \"1\"=\"A\" \"2\"=\"\"\r\n");
    // Three more types: 1 is a reference, 4 an empty parameter and 5 a stream. The echo escapes
    // quotes and control bytes, so \x01 comes back as readable text.
    EXPECT_EQ(Echo(c, "1" + raw::L3("^TMP(\"x\")") + "f" + "4f" + "5" + raw::L3("a\x01z") + "f"),
              "reference \"^TMP(\\\"x\\\")\"\r\nempty \"\"\r\nstream \"a\\x01z\"\r\n");
    ASSERT_TRUE(c.Send(raw::SingleBye()));
    const raw::Reply bye = c.Read();
    EXPECT_EQ(bye.data, "#BYE#");
    EXPECT_TRUE(c.ClosedByServer());

    const auto log = s.CallLog();
    // The handshake, two echoes and the closing request.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, TMRequestKind::Connect);
    EXPECT_EQ(log[1].procedure, "ZZ ECHO");
    EXPECT_EQ(log[1].rpcVersion, "0");
    ASSERT_EQ(log[1].params.size(), 2u);
    EXPECT_EQ(log[1].params[1].type, TMParamType::List);
    EXPECT_EQ(log[1].params[1].entries[1].first, "2");
    EXPECT_EQ(log[3].kind, TMRequestKind::Close);
}

TEST(Listener, CallbackHandshakeConnectsBackAndServesTheCallbackFormat) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    // The listener must exist before the handshake is sent, since the handshake carries its port
    // and the server connects to it.
    raw::Listener back;
    raw::Client first;
    ASSERT_TRUE(first.Connect(s.Port()));
    ASSERT_TRUE(first.Send(raw::CallbackConnect("127.0.0.1", back.Port())));
    EXPECT_EQ(first.Read().data, "accept");
    raw::Client c = back.Accept();
    ASSERT_GE(c.Fd(), 0) << "the server did not connect back";
    // The first connection serves the handshake alone; calls go over the one the server opened.
    EXPECT_TRUE(first.ClosedByServer());

    // The first digit of each item is its type: "07" is the literal 7 and "2.x" a list named .x.
    // The list's content follows separately with three-digit lengths: 001a is the subscript, 001b
    // the value, and 000 ends it.
    ASSERT_TRUE(c.Send(raw::CallbackCall("ZZ ECHO", raw::L3("07") + raw::L3("2.x"), true, "001a001b000", "1.108")));
    EXPECT_EQ(c.Read().data, "literal \"7\"\r\nlist \".x\" \"a\"=\"b\"\r\n");
    ASSERT_TRUE(c.Send(raw::CallbackBye()));
    EXPECT_EQ(c.Read().data, "#BYE#");
    EXPECT_TRUE(c.ClosedByServer());

    const auto log = s.CallLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].format, TMFormat::Callback);
    EXPECT_EQ(log[1].rpcVersion, "1.108");
}

TEST(Listener, CallbackToAnotherAddressIsNotMade) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Client c;
    ASSERT_TRUE(c.Connect(s.Port()));
    // The client connects from this machine but names another address, so the server answers with
    // a loss of connection instead of accept.
    ASSERT_TRUE(c.Send(raw::CallbackConnect("10.9.9.9", 4000)));
    EXPECT_EQ(c.Read().data, "(connection lost)");
}

TEST(Listener, UndecodableRequestGetsAnMErrorAndTheConnectionCloses) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Client c;
    ASSERT_TRUE(c.Connect(s.Port()));
    ASSERT_TRUE(c.Send("GET / HTTP/1.0\r\n\r\n"));
    const raw::Reply r = c.Read();
    ASSERT_TRUE(r.complete);
    // An M error is a reply whose data starts with the byte \x18. The reply is complete, and the
    // server closes the connection after it.
    EXPECT_EQ(r.data.substr(0, 1), "\x18");
    EXPECT_TRUE(c.ClosedByServer());
}

// A refusal travels in the security segment and leaves the data empty, unlike an M error, which is
// carried in the data.
TEST(Listener, UnknownProcedureIsRefusedThroughTheSecuritySegment) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Client c = SingleClient(s);
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ NOWHERE", "")));
    const raw::Reply r = c.Read();
    EXPECT_EQ(r.security, "Remote procedure 'ZZ NOWHERE' doesn't exist on the server.");
    EXPECT_EQ(r.data, "");
}

TEST(Listener, BytesReturnsExactlyTheAskedNumberInLines) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Client c = SingleClient(s);
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ BYTES", raw::Lit("170"))));
    const std::string data = c.Read().data;
    ASSERT_EQ(data.size(), 170u);
    // A line is 80 bytes by default, 78 equal letters and a line end, and the next line uses the
    // next letter. 170 bytes are thus two full lines and 10 letters of the third, with no line
    // end.
    EXPECT_EQ(data.substr(0, 80), std::string(78, 'A') + "\r\n");
    EXPECT_EQ(data.substr(80, 80), std::string(78, 'B') + "\r\n");
    EXPECT_EQ(data.substr(160), std::string(10, 'C'));

    // The second parameter sets the line length: 10 bytes are 8 letters and the line end. Three
    // million bytes also test a reply that takes many reads, hence the longer wait.
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ BYTES", raw::Lit("3000000") + raw::Lit("10"))));
    const std::string big = c.Read(20000).data;
    ASSERT_EQ(big.size(), 3000000u);
    EXPECT_EQ(big.substr(260, 10), "AAAAAAAA\r\n");  // line 26 starts the letters again

    // A count that is not a number gives an M error.
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ BYTES", raw::Lit("many"))));
    EXPECT_EQ(c.Read().data.substr(0, 1), "\x18");
}

namespace {

// A server with faults, listening.
std::unique_ptr<MServer> ServerWith(const TMFaults& faults) {
    // The faults are set before Start, so the first handshake already meets them.
    auto s = std::make_unique<MServer>(QJsonObject{}, ProcedureGroups());
    s->SetFaults(faults);
    s->Start(0);
    return s;
}

// Sends the callback handshake for back's port over first, a new connection; the answer's data.
std::string CallbackHandshake(MServer& s, raw::Client& first, const raw::Listener& back) {
    // The caller keeps first, because tests go on to check whether the server closes it; back must
    // already be listening.
    EXPECT_TRUE(first.Connect(s.Port()));
    EXPECT_TRUE(first.Send(raw::CallbackConnect("127.0.0.1", back.Port())));
    return first.Read().data;
}

} // namespace

TEST(Faults, CallbackOnlyDropsTheSingleConnectionHandshake) {
    TMFaults f;
    f.callbackOnly = true;
    const auto s = ServerWith(f);
    raw::Client c;
    ASSERT_TRUE(c.Connect(s->Port()));
    ASSERT_TRUE(c.Send(raw::SingleConnect()));
    const raw::Reply r = c.Read();
    EXPECT_TRUE(r.closed);
    // Closed without a single byte, which a client can tell apart from a handshake answered with
    // other text.
    EXPECT_EQ(r.raw, "");

    raw::Listener back;  // the callback handshake still works
    raw::Client first;
    EXPECT_EQ(CallbackHandshake(*s, first, back), "accept");
    EXPECT_GE(back.Accept().Fd(), 0);
}

TEST(Faults, NoConnectBackAcceptsTheCallbackHandshakeAndNeverConnects) {
    TMFaults f;
    f.noConnectBack = true;
    const auto s = ServerWith(f);
    raw::Listener back;
    raw::Client first;
    EXPECT_EQ(CallbackHandshake(*s, first, back), "accept");
    EXPECT_TRUE(first.ClosedByServer());
    // A negative descriptor means that nothing connected within the wait, here one second.
    EXPECT_LT(back.Accept(1000).Fd(), 0);

    raw::Client c = SingleClient(*s);  // the single-connection handshake still works
    EXPECT_EQ(Echo(c, raw::Lit("x")), "literal \"x\"\r\n");
}

// Whatever the text is, it replaces accept in both handshakes, and after the callback one the
// server makes no connection back.
TEST(Faults, HandshakeAnsweredWithOtherText) {
    for (const std::string answer : {"(connection lost)", "garbage"}) {
        MServer s{QJsonObject{}, ProcedureGroups()};
        TMFaults f;
        f.handshakeAnswer = answer;
        s.SetFaults(f);
        s.Start(0);
        raw::Client c;
        ASSERT_TRUE(c.Connect(s.Port()));
        ASSERT_TRUE(c.Send(raw::SingleConnect()));
        EXPECT_EQ(c.Read().data, answer);

        raw::Listener back;
        raw::Client first;
        ASSERT_TRUE(first.Connect(s.Port()));
        ASSERT_TRUE(first.Send(raw::CallbackConnect("127.0.0.1", back.Port())));
        EXPECT_EQ(first.Read().data, answer);
        EXPECT_LT(back.Accept(200).Fd(), 0) << "no connection back after " << answer;
    }
}

TEST(Faults, U411TimesThenTheRealReply) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Client c = SingleClient(s);
    TMFaults f;
    // Set after the handshake, which has to be answered normally. The server counts u411 down with
    // each such answer, so Faults() shows 0 at the end.
    f.u411 = 3;
    s.SetFaults(f);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.Send(raw::SingleCall("ZZ ECHO", raw::Lit("x"))));
        const raw::Reply r = c.Read();
        EXPECT_EQ(r.application, "U411");
        EXPECT_EQ(r.data, "");
    }
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ ECHO", raw::Lit("x"))));
    const raw::Reply r = c.Read();
    EXPECT_EQ(r.application, "");
    EXPECT_EQ(r.data, "literal \"x\"\r\n");
    EXPECT_EQ(s.Faults().u411, 0);
    // Calls answered with a fault are logged as well.
    EXPECT_EQ(s.CallLog().size(), 5u);  // the handshake and four sends
}

TEST(Faults, MErrorRefusalAndTheirScope) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Client c = SingleClient(s);
    TMFaults f;
    f.mError = "<UNDEFINED>ZZ+2^ZZECHO";
    f.procedure = "ZZ ECHO";
    // The call to ZZ BYTES does not match the procedure and so does not use up the single count;
    // the first ZZ ECHO does.
    f.calls = 1;
    s.SetFaults(f);
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ BYTES", raw::Lit("2"))));  // another procedure: no fault
    EXPECT_EQ(c.Read().data, "AA");
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ ECHO", raw::Lit("x"))));
    EXPECT_EQ(c.Read().data, "\x18<UNDEFINED>ZZ+2^ZZECHO");
    EXPECT_EQ(Echo(c, raw::Lit("x")), "literal \"x\"\r\n");  // the count is used up

    // Starting from a fresh TMFaults clears the procedure and the count, so that the old limits do
    // not apply to the refusal.
    f = TMFaults{};
    f.refuse = "Application context has not been created!";
    s.SetFaults(f);
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ ECHO", raw::Lit("x"))));
    const raw::Reply r = c.Read();
    EXPECT_EQ(r.security, "Application context has not been created!");
    EXPECT_EQ(r.data, "");
}

TEST(Faults, DelayBeforeTheReply) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Client c = SingleClient(s);
    TMFaults f;
    f.delayMs = 300;
    s.SetFaults(f);
    // Taken before the send, so the measured time includes the whole delay.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ ECHO", raw::Lit("x"))));
    // This read gives up after 100 ms without harm to the connection; the next one receives the
    // same reply.
    EXPECT_FALSE(c.Read(100).complete) << "the reply came before the delay";
    EXPECT_EQ(c.Read(5000).data, "literal \"x\"\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST(Faults, CloseInTheMiddleOfAReply) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Client c = SingleClient(s);
    TMFaults f;
    f.closeMidReply = true;
    s.SetFaults(f);
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ BYTES", raw::Lit("1000"))));
    const raw::Reply r = c.Read();
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.closed);
    // The full reply is two bytes, 1000 of data and one closing byte, 1003 in all; half of that,
    // rounded down, is 501.
    EXPECT_EQ(r.raw.size(), (2 + 1000 + 1) / 2);
}

TEST(Listener, StopEndsOpenConnectionsAndLeavesNoDescriptors) {
    // Counted before the server exists and again after the block has destroyed the server and both
    // clients, so a descriptor left open by either side shows up.
    const int before = OpenDescriptors();
    {
        MServer s{QJsonObject{}, ProcedureGroups()};
        s.Start(0);
        // Connects before the delay is set, so that its handshake is not held up.
        raw::Client a = SingleClient(s);
        raw::Client b;
        ASSERT_TRUE(b.Connect(s.Port()));
        ASSERT_TRUE(b.Send("[PZK]11"));  // a request cut short: the server waits for the rest
        TMFaults f;
        f.delayMs = 60000;
        s.SetFaults(f);
        ASSERT_TRUE(a.Send(raw::SingleCall("ZZ ECHO", "")));  // waits in the delay
        // The server takes connections on its own time, so the test waits until it holds both
        // before stopping it.
        EXPECT_TRUE(WaitFor([&] { return s.OpenConnections() == 2; }));
        const auto t0 = std::chrono::steady_clock::now();
        s.Stop();
        // Far below the 60 seconds of the delay: Stop has to break off the waiting reply as well
        // as the half-read request.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(s.OpenConnections(), 0);
        EXPECT_TRUE(a.ClosedByServer());
        EXPECT_TRUE(b.ClosedByServer());
        s.Stop();  // again: nothing happens
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(Listener, FinishedConnectionsAreReaped) {
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    for (int i = 0; i < 20; ++i) {
        raw::Client c = SingleClient(s);
        ASSERT_TRUE(c.Send(raw::SingleBye()));
        EXPECT_EQ(c.Read().data, "#BYE#");
        EXPECT_TRUE(c.ClosedByServer());
    }
    raw::Client last = SingleClient(s);
    // Clearing a finished connection may come a little after its client sees it close, hence the
    // wait. If the 20 ended ones stayed, the count would be 21 and not 1.
    EXPECT_TRUE(WaitFor([&] { return s.OpenConnections() == 1; }));
}

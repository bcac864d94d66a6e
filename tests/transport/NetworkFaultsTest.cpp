// The transport against peers of a real network: a dropped SYN, late replies, no connection
// back or one from a stranger, an endless reply, two connections of different formats, and how
// long a time-out takes. Time limits run on a clock the test moves, so nothing depends on how
// fast the machine is.
#include "BrokerChecks.h"
#include "Clock.h"
#include "HeldReply.h"
#include "Cursor.h"
#include "ScriptedListener.h"
#include "Wsockc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvel;

namespace {

using namespace std::chrono_literals;

struct Mode {
    bool callback;
};
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) { return info.param.callback ? "Callback" : "Single"; }

class InBothModes : public ::testing::TestWithParam<Mode> {
protected:
    int Connect(ScriptedListener& server, int timeOut = 30, size_t maxReplySize = kDefaultMaxReplySize) {
        handle = transport.NetworkConnect({.Server = "127.0.0.1",
                                           .ListenerPort = server.Port(),
                                           .TimeOut = timeOut,
                                           .OldConnectionOnly = GetParam().callback,
                                           .MaxReplySize = maxReplySize});
        return handle;
    }
    std::string Call(int timeOut, TParams* params = nullptr) {
        std::string sec, app;
        return transport.tCall(handle, "ORVEL TEST", "0", params, sec, app, timeOut);
    }
    const char* Format() const { return GetParam().callback ? "{PZK}" : "[PZK]"; }

    TPZKWinsock transport;
    int handle = -1;
};

// The listener's accept queue is full, so the client's first SYN is dropped and the handshake
// completes only on its retransmission, about a second later.
TEST_P(InBothModes, ConnectSurvivesADroppedSyn) {
    ScriptedListener server(0, false);
    // Backlog 0 holds one connection that has not been accepted: this one fills the queue.
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(server.Port()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    std::thread unblock([&] {
        std::this_thread::sleep_for(300ms);
        ::close(filler);  // the listener takes it, finds it closed and goes on
        server.StartAccepting();
    });
    const auto started = std::chrono::steady_clock::now();
    int h = -1;
    EXPECT_NO_THROW(h = Connect(server));
    unblock.join();
    EXPECT_GT(h, 0);
    EXPECT_TRUE(transport.IsConnected());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);  // it did wait for the queue
    server.AddReply("through");
    EXPECT_EQ(Call(30), "through");
    transport.NetworkDisconnect(handle);
}

// A call whose reply comes after its limit, then more calls: every call gets its own reply or
// a clear error, never the reply of another call. The late reply is held back whole, or cut in
// its security segment or in its data.
TEST_P(InBothModes, NoCallReceivesAnotherCallsReply) {
    const std::string late = ScriptedListener::MakeReply("reply to call 1", "sec");
    for (const size_t cut : {size_t{0}, size_t{2}, size_t{8}}) {
        SCOPED_TRACE("late reply held after " + std::to_string(cut) + " bytes");
        std::atomic<bool> released{false};  // outlives the listener
        ScriptedListener server;
        transport.NetworkDisconnect(handle);
        ASSERT_GT(Connect(server), 0);
        {
            FakeClock clock;
            ScriptedListener::Reply r;
            r.Bytes = late;
            r.PauseAt = cut;
            r.Pause = [&] {
                clock.Advance(5000);
                for (int i = 0; i < 20000 && !released; ++i) std::this_thread::sleep_for(1ms);
            };
            server.AddReply(r);
            const EBrokerError e = BrokerErrorOf([&] { Call(1); });
            EXPECT_EQ(e.Action, "recv");
            EXPECT_EQ(e.Code, kWsaTimedOut);
        }
        server.AddReply("reply to call 2");
        server.AddReply("reply to call 3");
        // The rest of the late reply comes while the next call waits for it (on the real clock).
        std::thread release([&] {
            std::this_thread::sleep_for(300ms);
            released = true;
        });
        std::string sec, app;
        EXPECT_EQ(transport.tCall(handle, "ORVEL TEST", "0", nullptr, sec, app, 30), "reply to call 2");
        EXPECT_EQ(sec, "");
        release.join();
        EXPECT_EQ(Call(30), "reply to call 3");
        const auto calls = server.Calls();
        ASSERT_EQ(calls.size(), 3u);
        for (const auto& c : calls) EXPECT_EQ(c.substr(0, 5), Format());
    }
}

// When the late reply does not come within the next call's own limit, that call fails clearly,
// the connection is closed (its state is unknown) and later calls fail too: none of them gets
// the late reply.
TEST_P(InBothModes, ALateReplyThatNeverComesClosesTheConnection) {
    HeldReply held;  // outlives the listener, whose thread may still wait on it
    ScriptedListener server;
    ASSERT_GT(Connect(server), 0);
    FakeClock clock;
    server.AddReply(held.Make(&clock, 5000, "reply to call 1"));
    BrokerErrorOf([&] { Call(1); });
    clock.Run(100);
    const EBrokerError e = BrokerErrorOf([&] { Call(1); });
    EXPECT_EQ(e.Code, kWsaTimedOut);
    EXPECT_NE(e.Action.find("late reply"), std::string::npos) << e.Action;
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(server.Calls().size(), 1u);  // the second request was never sent
    held.released = true;
    const EBrokerError closed = BrokerErrorOf([&] { Call(1); });
    EXPECT_EQ(closed.Action, "send");
    EXPECT_EQ(closed.Code, kWsaNotSocket);
    EXPECT_TRUE(server.WaitIdle());
    EXPECT_EQ(server.Calls().size(), 1u);
}

// A server that sends data without an end byte: the call ends at the reply limit with a clear
// error, the connection is closed, and the client holds about the limit, no more.
TEST_P(InBothModes, AnEndlessReplyEndsAtTheLimit) {
    ScriptedListener server;
    ASSERT_GT(Connect(server, 30, 1 << 20), 0);
    ScriptedListener::Reply endless;
    endless.Bytes = std::string(2, '\0') + "data";
    endless.Endless = true;
    server.AddReply(endless);
    const EBrokerError e = BrokerErrorOf([&] { Call(30); });
    EXPECT_EQ(e.Code, kWsaMessageSize);
    EXPECT_EQ(e.Mnemonic, "WSAEMSGSIZE");
    EXPECT_EQ(e.Action, "recv (the reply is larger than the limit of 1048576 bytes set by MaxReplySize)");
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_TRUE(server.WaitIdle());  // the listener saw the connection end
}

// A callback request too large for its five-digit size field is refused before anything is
// sent; the connection stays good.
TEST(NetworkFaults, OversizedCallbackRequestIsNotSent) {
    ScriptedListener server;
    TPZKWinsock t;
    const int h =
        t.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = server.Port(), .TimeOut = 30, .OldConnectionOnly = true});
    TParams params(nullptr);
    params[0].PType = list;
    for (int i = 0; i < 200; ++i) params[0].Mult().SetFMultiple(std::to_string(i), std::string(999, 'v'));
    std::string sec, app, message;
    try {
        t.tCall(h, "ORVEL TEST", "0", &params, sec, app, 30);
    } catch (const Exception& e) {
        message = e.Message;
    }
    EXPECT_NE(message.find("exceeds the limit of 99999 bytes"), std::string::npos) << message;
    EXPECT_TRUE(server.Calls().empty());
    server.AddReply("still fine");
    EXPECT_EQ(t.tCall(h, "ORVEL TEST", "0", nullptr, sec, app, 30), "still fine");
    t.NetworkDisconnect(h);
}

// The server accepts the callback handshake but never connects back, or a stranger (another
// loopback address) connects: the wait ends at the connection's limit with a clear error, and
// the stranger is closed without a byte.
TEST(NetworkFaults, CallbackWaitEndsAtTheLimitAndServesOnlyTheServer) {
    for (const bool stranger : {false, true}) {
        SCOPED_TRACE(stranger ? "connection back from 127.0.0.2" : "no connection back");
        ScriptedListener server;
        FakeClock clock;
        if (stranger)
            server.SetConnectBackFrom("127.0.0.2");
        else
            server.SetNoConnectBack();
        server.SetAfterCallbackHandshake([&] { clock.Advance(31'000); });
        TPZKWinsock t;
        const int before = OpenDescriptors(true);
        const EBrokerError e = BrokerErrorOf([&] {
            t.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = server.Port(), .TimeOut = 30, .OldConnectionOnly = true});
        });
        EXPECT_EQ(e.Action, "accept");
        EXPECT_EQ(e.Code, kWsaTimedOut);
        EXPECT_EQ(e.Message, "Error encountered.\r\nFunction was: accept\r\nError was: WSAETIMEDOUT");
        EXPECT_FALSE(t.IsConnected());
        EXPECT_EQ(server.ReceivedOnConnectBack(), "");
        EXPECT_EQ(OpenDescriptors(true), before);
    }
}

// Two connections of different formats in one process: each keeps its own.
TEST(NetworkFaults, TwoConnectionsKeepTheirOwnFormats) {
    ScriptedListener callbackServer, singleServer;
    TPZKWinsock callback, single;
    const int hc = callback.NetworkConnect(
        {.Server = "127.0.0.1", .ListenerPort = callbackServer.Port(), .TimeOut = 30, .OldConnectionOnly = true});
    const int hs = single.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = singleServer.Port(), .TimeOut = 30});
    ASSERT_GT(hc, 0);
    ASSERT_GT(hs, 0);
    EXPECT_NE(hc, hs);
    std::string sec, app;
    callback.tCall(hc, "ORVEL TEST", "0", nullptr, sec, app, 30);
    single.tCall(hs, "ORVEL TEST", "0", nullptr, sec, app, 30);
    // A handle names its own connection only.
    EXPECT_EQ(BrokerErrorOf([&] { single.tCall(hc, "ORVEL TEST", "0", nullptr, sec, app, 30); }).Code, kWsaNotSocket);
    ASSERT_EQ(callbackServer.Calls().size(), 1u);
    ASSERT_EQ(singleServer.Calls().size(), 1u);
    EXPECT_EQ(callbackServer.Calls()[0].substr(0, 5), "{PZK}");
    EXPECT_EQ(singleServer.Calls()[0].substr(0, 5), "[PZK]");
    callback.NetworkDisconnect(hc);
    single.NetworkDisconnect(hs);
    EXPECT_EQ(callbackServer.Calls().back(), "{PZK}0001000005#BYE#");
}

// A call to a server that never answers fails at its limit, and closing the connection then
// takes a few seconds at most: all in all close to the limit, not twice it.
TEST_P(InBothModes, TimeOutEndsNearItsLimitClosingIncluded) {
    HeldReply held;  // outlives the listener, whose thread may still wait on it
    ScriptedListener server;
    ASSERT_GT(Connect(server), 0);
    server.AddReply(held.Make(nullptr, 0, "never in time"));
    FakeClock clock;
    const int64_t start = clock.Now();
    clock.Run(10);  // 10 ms of the clock for every real millisecond
    const EBrokerError e = BrokerErrorOf([&] { Call(30); });
    const int64_t failed = clock.Now();
    transport.NetworkDisconnect(handle);
    const int64_t closed = clock.Now();
    clock.Stop();
    held.released = true;
    EXPECT_EQ(e.Code, kWsaTimedOut);
    EXPECT_GE(failed - start, 30'000);
    EXPECT_LT(closed - start, 40'000) << "the closing exchange waited too long";
    EXPECT_EQ(transport.Handle(), 0);  // closed, even though the closing exchange got no answer
}

// A listener that takes the connection into its backlog and never answers the handshake: the
// wait ends at the connection's limit, and the error is a time-out of the step that waited.
TEST_P(InBothModes, AnUnansweredHandshakeTimesOut) {
    TSocket listening;
    const int port = ListenOnLoopback(listening, 4);
    ASSERT_GT(port, 0);
    FakeClock clock;
    clock.Run(100);  // the connection's limit (5 s) ends before the handshake's own 30 s
    const EBrokerError e = BrokerErrorOf([&] {
        transport.NetworkConnect(
            {.Server = "127.0.0.1", .ListenerPort = port, .TimeOut = 5, .OldConnectionOnly = GetParam().callback});
    });
    clock.Stop();
    EXPECT_EQ(e.Action, "recv");
    EXPECT_EQ(e.Code, kWsaTimedOut);
    EXPECT_EQ(e.Message, "Error encountered.\r\nFunction was: recv\r\nError was: WSAETIMEDOUT");
    EXPECT_FALSE(transport.IsConnected());
}

// With the fallback to callback mode the connect keeps one limit: the single-connection attempt
// has its first half, callback mode the rest. A listener that holds the single-connection
// handshake unanswered for 16 of the 30 s is reached in callback mode within the limit; one that
// holds it past the limit gets no second connection, and so never the client's address and port.
TEST(NetworkFaults, TheFallbackKeepsItsTimeAndNoStepStartsAfterTheLimit) {
    const struct {
        const char* what;
        int64_t heldMs;
        bool connects;
    } cases[] = {{"held for 16 s", 16'000, true}, {"held past the limit", 31'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        clock.Run(1);  // as real time: a connect that waited for the whole limit still ends
        ScriptedListener listener;
        listener.SetSingleHandshakeUnanswered([&clock, &c] { clock.Advance(c.heldMs); });
        TPZKWinsock transport;
        const TConnectOptions options{
            .Server = "127.0.0.1", .ListenerPort = listener.Port(), .TimeOut = 30, .IsBackwardsCompatible = true};
        const int64_t start = clock.Now();
        if (c.connects) {
            const int handle = transport.NetworkConnect(options);
            EXPECT_GT(handle, 0);
            EXPECT_EQ(transport.Mode(), TConnectionMode::Callback);
            EXPECT_LT(clock.Now() - start, 30'000);
            transport.NetworkDisconnect(handle);
        } else {
            const EBrokerError e = BrokerErrorOf([&] { transport.NetworkConnect(options); });
            EXPECT_EQ(e.Code, kWsaTimedOut);
            EXPECT_TRUE(listener.WaitIdle());
        }
        ASSERT_EQ(listener.Handshakes().size(), c.connects ? 2u : 1u);
    }
}

// The call after a time-out reads the late reply away within its own limit, which counts from
// when it was asked and covers the late reply and its own reply together: here the late reply
// comes 20 s into the call and its own reply 20 s after that, so the call ends at its 30 s.
TEST_P(InBothModes, TheCallAfterATimeOutWaitsOneLimitInAll) {
    std::atomic<bool> secondAsked{false}, released{false};  // outlive the listener
    auto waitFor = [](std::atomic<bool>& flag) {
        for (int i = 0; i < 20000 && !flag; ++i) std::this_thread::sleep_for(1ms);
    };
    ScriptedListener server;
    ASSERT_GT(Connect(server), 0);
    FakeClock clock;
    ScriptedListener::Reply late;
    late.Bytes = ScriptedListener::MakeReply("reply to call 1");
    late.BeforeSend = [&] {
        clock.Advance(31'000);  // the first call is cut off at its 30 s
        waitFor(secondAsked);
        clock.Advance(20'000);
    };
    server.AddReply(late);
    ScriptedListener::Reply own;
    own.Bytes = ScriptedListener::MakeReply("reply to call 2");
    own.BeforeSend = [&] {
        clock.Advance(20'000);
        waitFor(released);
    };
    server.AddReply(own);
    EXPECT_EQ(BrokerErrorOf([&] { Call(30); }).Code, kWsaTimedOut);
    ASSERT_TRUE(transport.xFlush());

    // The hourglass goes up once the call has been asked for (and its limit has begun).
    SetCursorHooks({[] { return true; }, [&] { secondAsked = true; }, [] {}, [] {}});
    const EBrokerError e = BrokerErrorOf([&] { Call(30); });
    SetCursorHooks({});
    released = true;
    EXPECT_EQ(e.Action, "recv");
    EXPECT_EQ(e.Code, kWsaTimedOut);
    EXPECT_EQ(server.Calls().size(), 2u);  // sent once the late reply had been read away
    EXPECT_TRUE(transport.xFlush());       // now its own reply is owed
}

INSTANTIATE_TEST_SUITE_P(Modes, InBothModes, ::testing::Values(Mode{false}, Mode{true}), ModeName);

} // namespace

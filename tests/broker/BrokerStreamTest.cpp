// Replies read as a stream (StreamCall, TReplyStream, TLineReader) against the simulated server:
// the same lines as Call() keeps, the end or the failure heard by the sink, and the broker usable
// after every way a stream ends.
#include "BrokerServer.h"

#include <QTimer>

using namespace orvel;

namespace {

using BrokerStream = BrokerServerTest;

constexpr int kBytes = 3 * 1024 * 1024 + 17;  // several pieces, the last line cut short

// Collects what a sink hears.
struct TCollected {
    std::vector<std::string> lines;
    int ends = 0;
    std::unique_ptr<EBrokerError> failure;
    TLineReader Reader() {
        return TLineReader([this](std::string_view line) { lines.emplace_back(line); },
                           [this](const EBrokerError* f) {
                               ++ends;
                               if (f) failure = std::make_unique<EBrokerError>(*f);
                           });
    }
};

void AskForBytes(TZUZIrezav& b, int bytes) {
    b.SetRemoteProcedure("ZZ BYTES");
    SetLiteralParam(b.Param(), 0, std::to_string(bytes));
    SetLiteralParam(b.Param(), 1, "80");
}

TEST_F(BrokerStream, TheLinesAreThoseCallKeepsAndResultsIsLeftAlone) {
    auto b = MakeBroker();
    AskForBytes(*b, kBytes);
    b->Call();
    const std::vector<std::string> held = b->Results().Lines();
    ASSERT_GT(held.size(), 1000u);

    AskForBytes(*b, kBytes);
    TCollected got;
    TLineReader reader = got.Reader();
    b->StreamCall(reader);
    EXPECT_EQ(got.lines, held);
    EXPECT_EQ(got.ends, 1);
    EXPECT_FALSE(got.failure);
    EXPECT_EQ(b->Results().Lines(), held);  // untouched by the stream
    EXPECT_EQ(b->Param().GetCount(), 0);    // cleared, as after every call
    EXPECT_TRUE(b->Pulse().isActive());     // the keep-alive goes on

    // The pull form gives the same bytes, piece by piece.
    AskForBytes(*b, kBytes);
    std::string all;
    {
        TReplyStream stream(*b);
        for (std::string_view piece; stream.Next(piece);) all += piece;
        EXPECT_TRUE(stream.Ended());
        EXPECT_FALSE(stream.Failure());
    }
    AskForBytes(*b, kBytes);
    const std::string whole = b->strCall();
    EXPECT_EQ(all.size(), whole.size());
    EXPECT_TRUE(all == whole);
}

TEST_F(BrokerStream, EveryWayAStreamFailsReachesTheSinkAndTheBrokerGoesOn) {
    const struct {
        const char* what;
        TMFaults faults;
        const char* action;  // of the failure the sink hears
    } cases[] = {
        {"cut off midway", [] { TMFaults f; f.closeMidReply = true; return f; }(), "connection lost"},
        {"refused", [] { TMFaults f; f.refuse = "Not with these bytes."; return f; }(), "Error Returned"},
        {"M error", [] { TMFaults f; f.mError = "<UNDEFINED>ZZ+1^ZZBYTES"; return f; }(), "<UNDEFINED>ZZ+1^ZZBYTES"},
    };
    for (const auto& c : cases)
        for (const TShowErrorMsgs mode : {semRaise, semQuiet}) {
            SCOPED_TRACE(std::string(c.what) + (mode == semRaise ? ", raising" : ", quiet"));
            TMFaults f = c.faults;
            f.procedure = "ZZ BYTES";
            f.calls = 1;
            server.SetFaults(f);
            auto b = MakeBroker();
            b->SetShowErrorMsgs(mode);
            AskForBytes(*b, kBytes);
            TCollected got;
            TLineReader reader = got.Reader();
            if (mode == semRaise) {
                EXPECT_THROW(b->StreamCall(reader), EBrokerError);
            } else {
                b->StreamCall(reader);
            }
            EXPECT_EQ(got.ends, 1);
            ASSERT_TRUE(got.failure);
            EXPECT_EQ(b->RPCBError, got.failure->Message);
            EXPECT_EQ(got.failure->Action, c.action);
            EXPECT_LT(got.lines.size(), size_t{kBytes / 80});
            // The next call works: on the same connection, or on a new one after a lost one.
            AskForBytes(*b, 160);
            b->Call();
            EXPECT_EQ(b->Results().Count(), 2) << b->RPCBError;
            server.SetFaults(TMFaults{});
        }
}

TEST_F(BrokerStream, AStreamLeftEarlyIsReadAwayByTheNextCall) {
    auto b = MakeBroker();
    AskForBytes(*b, 8 * 1024 * 1024);
    {
        TReplyStream stream(*b);
        std::string_view piece;
        ASSERT_TRUE(stream.Next(piece));
        // No other call goes out while the stream is open.
        b->SetRemoteProcedure("ECHO");
        EXPECT_THROW(b->Call(), Exception);
    }
    b->SetRemoteProcedure("ECHO");
    SetLiteralParam(b->Param(), 0, "after");
    b->Call();
    EXPECT_EQ(b->Results().Lines(), (std::vector<std::string>{"after"}));
    EXPECT_EQ(Count("connect"), 1);  // the same connection
}

}  // namespace

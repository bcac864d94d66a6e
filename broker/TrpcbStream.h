// Replies read as a stream: a call's data handed on in pieces as it arrives, never held whole.
//
//   TReplyStream stream(broker);          // the call of RemoteProcedure with Param
//   for (std::string_view piece; stream.Next(piece);) Use(piece);
//   if (stream.Failure()) ...             // when the broker does not raise its errors
//
// or pushed to a sink, piece by piece or line by line:
//
//   TLineReader lines([](std::string_view line) { ... }, [](const EBrokerError* failure) { ... });
//   broker.StreamCall(lines);
//
// The call is made as Call() makes it: connected (signing on) first, the keep-alive paused, the
// parameters cleared afterwards, every failure reported as the broker reports it (RPCBError,
// OnRPCBFailure, ShowErrorMsgs), with the same errors and the same time limit. An answer of the
// server's own (a refusal, an M error, "U411") ends the stream with its error before any data.
// A reply cut off midway (a lost connection, the time limit) ends it with its error: a reader
// never takes a short reply for a whole one. Results is left alone.
#pragma once
#include "ByteBuffer.h"
#include "StringList.h"
#include "TrpcbError.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace orvel {
class TCallTrace;
class TPZKWinsock;
class TZUZIrezav;

// Where a streamed reply goes.
class TReplySink {
public:
    virtual ~TReplySink() = default;
    // The next piece of the reply's data; the view holds during the call only.
    virtual void Data(std::string_view piece) = 0;
    // Once, at the end: failure is nullptr when the reply came whole, else the broker error
    // that ended it (also when the broker only records its failures).
    virtual void End(const EBrokerError* failure) = 0;
};

// A call whose reply the caller reads piece by piece. It belongs to the broker's thread and must
// not outlive the broker; while it is open the broker makes no other call. Leaving it before
// the end leaves the rest of the reply owed: the next call reads it away first.
class TReplyStream {
public:
    explicit TReplyStream(TZUZIrezav& broker);
    ~TReplyStream();
    TReplyStream(const TReplyStream&) = delete;
    TReplyStream& operator=(const TReplyStream&) = delete;

    // The next piece of the data (never empty), valid until the next call. False once the
    // reply has ended, whole or failed (Failure(); a broker that raises its errors has raised
    // it then).
    bool Next(std::string_view& piece);
    bool Ended() const { return FEnded; }
    // The error that ended the stream, nullptr when there was none.
    const EBrokerError* Failure() const { return FFailure.get(); }

private:
    // whole: the reply was read to its end (traced with its size; any other end is traced as failed).
    void End(const EBrokerError* error, bool whole);

    TZUZIrezav& FBroker;
    std::shared_ptr<TPZKWinsock> FTransport;
    std::unique_ptr<TCallTrace> FTrace;
    TByteBuffer FWhole;    // a reply that came whole at once
    bool FPieces = false;  // the data comes from the transport piece by piece
    bool FEnded = false;
    bool FRestartPulse = false;
    size_t FSize = 0;      // data bytes handed on
    std::unique_ptr<EBrokerError> FFailure;
};

// A sink that hands a streamed reply on line by line, the lines cut as TStringList cuts a text.
// The last line without a line end is handed on only when the reply came whole.
class TLineReader : public TReplySink {
public:
    using TOnLine = std::function<void(std::string_view line)>;
    using TOnEnd = std::function<void(const EBrokerError* failure)>;
    explicit TLineReader(TOnLine onLine, TOnEnd onEnd = {});
    void Data(std::string_view piece) override;
    void End(const EBrokerError* failure) override;

private:
    TOnLine FOnLine;
    TOnEnd FOnEnd;
    TLineSplitter FSplitter;
};

}  // namespace orvel

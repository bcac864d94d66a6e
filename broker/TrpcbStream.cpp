// Replies read as a stream (see the header).
#include "TrpcbStream.h"

#include "TransportTrace.h"
#include "Trpcb.h"
#include "Wsockc.h"

#include <utility>

namespace orvel {

TReplyStream::TReplyStream(TZUZIrezav& broker) : FBroker(broker) {
    FRestartPulse = broker.StartCall();
    FTransport = broker.PZKWinsock;
    try {
        FTrace = std::make_unique<TCallTrace>(broker.FRemoteProcedure, broker.FParams);
        if (broker.FSocket <= 0) FTransport->NetError(NetAction::Send, kWsaNotSocket);
        std::string sec, app;
        FPieces = FTransport->tCallStream(broker.FSocket, broker.FRemoteProcedure, broker.FRpcVersion, &broker.FParams,
                                          sec, app, broker.FRPCTimeLimit, FWhole);
        if (!sec.empty()) {
            FWhole.Clear(true);
            const EBrokerError refused(sec, NetAction::ErrorReturned, 0, "");
            End(&refused, false);
        }
    } catch (const EBrokerError& e) {
        if (!FEnded) {
            const EBrokerError error = e;
            End(&error, false);
        } else {
            throw;
        }
    } catch (...) {
        // Not a broker error (a parameter the request cannot carry, ...): nothing was sent.
        if (!FEnded) End(nullptr, false);
        throw;
    }
}

TReplyStream::~TReplyStream() {
    if (FEnded) return;
    // Left before its end: the rest of the reply is read away by the next call.
    FTransport->AbandonStream();
    try {
        End(nullptr, false);
    } catch (...) {
        // Ending without an error reports nothing.
    }
}

bool TReplyStream::Next(std::string_view& piece) {
    piece = {};
    while (!FEnded) {
        bool more = false;
        if (!FPieces) {
            piece = FWhole.View();
        } else {
            try {
                more = FTransport->ReadPiece(piece);
            } catch (const EBrokerError& e) {
                piece = {};
                const EBrokerError error = e;
                End(&error, false);
                return false;
            }
        }
        FSize += piece.size();
        if (!more) End(nullptr, true);  // the piece stays as it is
        if (!piece.empty()) return true;
    }
    return false;
}

void TReplyStream::End(const EBrokerError* error, bool whole) {
    FEnded = true;
    if (error) FFailure = std::make_unique<EBrokerError>(*error);
    // Only a reply read to its end is traced with its size; any other end as failed.
    if (whole && FTrace) FTrace->Replied(FSize);
    FTrace.reset();
    FBroker.EndCall(FRestartPulse, error);
}

TLineReader::TLineReader(TOnLine onLine, TOnEnd onEnd) : FOnLine(std::move(onLine)), FOnEnd(std::move(onEnd)) {}

void TLineReader::Data(std::string_view piece) {
    FSplitter.Feed(piece);
    for (std::string_view line; FSplitter.Next(line);) FOnLine(line);
}

void TLineReader::End(const EBrokerError* failure) {
    std::string_view line;
    const bool last = FSplitter.Finish(line);
    if (!failure && last) FOnLine(line);
    if (FOnEnd) FOnEnd(failure);
}

}  // namespace orvel

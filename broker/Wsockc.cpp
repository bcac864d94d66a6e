// The socket transport: the two ways of connecting to the broker listener, one request and its
// reply, the closing exchange, and the broker error of every failure.
#include "Wsockc.h"

#include "Clock.h"
#include "WsockcConnect.h"
#include "Cursor.h"
#include "Exceptions.h"
#include "Secret.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace orvel {

namespace {

constexpr int kHandshakeTimeOut = 30;      // seconds
constexpr int kMaxSends = 4;
constexpr int64_t kShortestLimitMs = 50;   // when HookTimeOut is 0 or less
// The closing exchange after a call: the server owes no answer to "#BYE#", so it is not waited
// for long, also when the call before failed.
constexpr int64_t kClosingWaitMs = 3000;
constexpr char kMError = 24;
// The status of a handshake answered "(connection lost)".
constexpr int kHandshakeRefused = 10002;

TDebugInfoHook& DebugInfoHook() {
    static TDebugInfoHook hook;
    return hook;
}

// Handles name connections, never descriptors: a number is never given out twice in a
// process, so a handle kept after its connection closed can name no other connection.
int NewHandle() {
    static std::atomic<int> next{1};
    int handle = next.fetch_add(1);
    if (handle <= 0) {  // wrapped after two thousand million connections
        next = 2;
        handle = 1;
    }
    return handle;
}

constexpr size_t kHandshakeReplyKept = 64;
// How long a listener that ended a handshake without a word is given to answer a TLS client.
constexpr int64_t kTlsProbeMs = 2000;

// The listener ended the connection (closed or reset) before it sent a byte.
bool EndedWithoutAWord(const EBrokerError& e, const std::string& reply) {
    return reply.empty() && ServerEndedConnection(e);
}

// The action of a failed step: the step, and in brackets the words that tell more of the case.
std::string ActionOf(const std::string& step, const std::string& words) {
    return words.empty() ? step : step + " (" + words + ")";
}

// A TLS record's header: content type alert (21) or handshake (22), then version 3.x.
bool LooksLikeTlsRecord(const std::string& bytes) {
    return bytes.size() >= 3 && (bytes[0] == 21 || bytes[0] == 22) && bytes[1] == 3 &&
           static_cast<unsigned char>(bytes[2]) <= 4;
}

} // namespace

void SetDebugInfoHook(TDebugInfoHook hook) { DebugInfoHook() = std::move(hook); }

bool ServerEndedConnection(const EBrokerError& e) {
    return e.Step == NetAction::ConnectionLost || (e.Step == NetAction::Recv && e.Code == kWsaConnReset);
}

TPZKWinsock::TPZKWinsock() = default;

TPZKWinsock::~TPZKWinsock() = default;

std::string TPZKWinsock::BuildPar1(const std::string& api, const std::string& rpcVer, TParams* parameters) {
    return FEncoder.BuildPar1(api, rpcVer, parameters);
}

// ------------------------------------------------------------------ errors

void TPZKWinsock::NetError(const std::string& action, int errType) {
    int code = errType > 0 ? errType : 0;
    if (errType == 0) {
        if (NetCallPending() && FHookTimeOut > 0 &&
            ClockMilliseconds() >= FNetTimerStart + FHookTimeOut * int64_t{1000})
            code = kWsaTimedOut;
        if (code == 0) code = FSocketError;
        // The reply of a request cut off is still on the way.
        if ((code == kWsaCancelled || code == kWsaTimedOut) && IsConnected()) FState = TConnectionState::LateReplyOwed;
    }
    Raise(action, code, NetErrorMnemonic(code));
}

void TPZKWinsock::Raise(const std::string& step, int code, const std::string& mnemonic, const std::string& words) {
    Throw(ActionOf(step, words), step, code, mnemonic);
}

void TPZKWinsock::Throw(const std::string& action, const std::string& step, int code, const std::string& mnemonic) {
    ResetCursorToDefault();
    throw EBrokerError(FailureMessage(action, mnemonic), action, code, mnemonic, step);
}

void TPZKWinsock::MError(const std::string& text) {
    Throw(text, NetAction::MError, kBrokerMError, NetErrorMnemonic(kBrokerMError));
}

void TPZKWinsock::TlsFailure(const TTlsFailure& failure) {
    const TTlsFailure f = failure;  // it may be the session's own record, which goes with the session
    Broken(f.Action, f.Code, f.Reason.empty() ? NetErrorMnemonic(f.Code) : f.Reason);
}

void TPZKWinsock::Broken(const std::string& step, int code, const std::string& mnemonic, const std::string& words) {
    Drop(TConnectionState::Failed);
    FFailure = FailureMessage(ActionOf(step, words), mnemonic);
    Raise(step, code, mnemonic, words);
}

void TPZKWinsock::CutOff(const std::string& action) {
    // A wait ends at the earlier of the request's limit and the connection step's; either is a
    // time limit, but for the shortest limit of a call that has none.
    const int code = FHookTimeOut > 0 || FStepDeadline.Passed() ? kWsaTimedOut : kWsaCancelled;
    FSocketError = code;
    if (IsConnected()) FState = TConnectionState::LateReplyOwed;
    Raise(action, code, NetErrorMnemonic(code));
}

void TPZKWinsock::CallbackRefused(const EBrokerError* cause) {
    std::string why = "callback mode cannot be encrypted: the server's connection back would carry the sign-on and "
                      "every call in clear";
    if (cause)
        why += " (the single-connection attempt failed: " +
               (cause->Action.empty() ? cause->Message
                : cause->Code == 0   ? cause->Action
                                     : cause->Action + ", " + cause->Mnemonic) +
               ")";
    Raise(NetAction::TlsRequired, 0, why);
}

void TPZKWinsock::SocketFailure(const std::string& action, int code) {
    FSocketError = code;
    NetError(action, 0);
}

// ------------------------------------------------------------------ the connection

void TPZKWinsock::Open(TSocket socket) {
    FTls.reset();
    FSocket = std::move(socket);
    FHandle = NewHandle();
    FState = TConnectionState::Open;
    FFailure.clear();
    FStreaming = false;
}

void TPZKWinsock::Drop(TConnectionState state) {
    FTls.reset();  // no end of session is sent: the connection is reset
    if (FSocket.IsOpen()) FSocket.SetLingerZero();
    FSocket.Close();
    FHandle = 0;
    FState = state;
    FFailure.clear();
    FStreaming = false;
}

int TPZKWinsock::SendBytes(const char* data, size_t size, const TNetDeadline& deadline) {
    if (!FTls) return FSocket.SendAll(data, size, deadline);
    const int rc = FTls->SendAll(data, size, deadline);
    if (rc && !FTls->Failure().Action.empty()) TlsFailure(FTls->Failure());
    return rc;
}

int TPZKWinsock::ReceiveBytes(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline) {
    if (!FTls) return FSocket.Receive(buffer, size, received, deadline);
    const int rc = FTls->Receive(buffer, size, received, deadline);
    if (rc && !FTls->Failure().Action.empty()) TlsFailure(FTls->Failure());
    return rc;
}

void TPZKWinsock::StartTls(const std::string& server) {
    // The connection's limit; in debug mode, where the protocol has none, the handshake still
    // gets the single-connection handshake's 30 seconds: no developer steps through it.
    const TNetDeadline limit =
        FStepDeadline.Active ? FStepDeadline : TNetDeadline::In(int64_t{kHandshakeTimeOut} * 1000);
    TTlsFailure failure;
    FTls = TTlsSession::Connect(FSocket, CertificateName(server), FOptions.Tls.CAFile, limit, failure);
    if (!FTls) TlsFailure(failure);
}

void TPZKWinsock::ExplainPlainHandshakeFailure() {
    if (FHandshakeSent && LooksLikeTlsRecord(FHandshakeReply)) Broken(NetAction::TlsPort, 0, kTlsPortText);
}

bool ServerSpeaksTls(const TNetAddress& address, int port, const std::string& server, const std::string& caFile,
                     const TNetDeadline& deadline) {
    // A connection of its own, which carries nothing of the protocol: a TLS server answers the
    // client's hello with its certificate, whether or not that certificate is then trusted.
    const TNetDeadline limit = TNetDeadline::In(kTlsProbeMs).Earlier(deadline);
    TSocket probe;
    if (address.Empty() || TSocket::Create(probe, address.Family) || probe.Connect(address, port, limit)) return false;
    TTlsFailure failure;
    const std::unique_ptr<TTlsSession> session =
        TTlsSession::Connect(probe, CertificateName(server), caFile, limit, failure);
    return session || failure.Action == NetAction::TlsCertificate;
}

std::string TPZKWinsock::EncryptionText() const {
    if (!FTls) return "Not encrypted";
    return "Encrypted: " + FTls->Protocol() + " (" + FTls->Cipher() + ")\r\nServer certificate: " + FTls->PeerSubject();
}

// ------------------------------------------------------------------ connecting

int TPZKWinsock::NetworkConnect(const TConnectOptions& options) {
    Drop(TConnectionState::Closed);  // a connection this object still had ends here
    FOptions = options;
    FEncoder.IsBackwardsCompatible = options.IsBackwardsCompatible;
    FMode = TConnectionMode::Single;
    const bool foregroundM = options.ForegroundM;
    const std::string& server = FOptions.Server;
    const int listenerPort = options.ListenerPort;
    const TTlsSettings& tls = FOptions.Tls;
    // One limit for the whole connect. When callback mode may follow the single connection, the
    // single-connection attempt has the first half of it, so that the fallback keeps its time.
    const int64_t limitMs = int64_t{options.TimeOut > 0 ? options.TimeOut : kHandshakeTimeOut} * 1000;
    const TNetDeadline whole = TNetDeadline::In(limitMs);
    const bool mayFallBack = options.IsBackwardsCompatible && !options.OldConnectionOnly && !tls.Required;
    FStepDeadline = mayFallBack ? TNetDeadline::In(limitMs / 2) : whole;
    FProtocolSent = false;
    FHandshakeSent = false;
    FHandshakeReply.clear();
    int status;
    try {
        // An unusable TLS setting, and callback mode with TLS required, send nothing at all.
        if (!tls.Invalid.empty()) Raise(NetAction::TlsSetting, 0, tls.Invalid);
        if (options.OldConnectionOnly) {
            if (tls.Required) CallbackRefused(nullptr);
            status = NetStart1(foregroundM, server, listenerPort);
        } else {
            try {
                status = NetStart(foregroundM, server, listenerPort);
            } catch (const EBrokerError& e) {
                if (options.IsBackwardsCompatible && tls.Required) {
                    // A failure before the server could answer (the TCP connect, the TLS
                    // handshake) is the failure to report; after it, the server wants callback
                    // mode, which cannot be encrypted.
                    if (!FProtocolSent) throw;
                    CallbackRefused(&e);
                }
                // A TLS port answers neither handshake: callback mode is not tried on it.
                if (!tls.Required) ExplainPlainHandshakeFailure();
                if (options.IsBackwardsCompatible) {
                    if (!foregroundM) FStepDeadline = whole;
                    const bool singleWithoutAWord = EndedWithoutAWord(e, FHandshakeReply);
                    try {
                        status = NetStart1(foregroundM, server, listenerPort);
                    } catch (const EBrokerError& callback) {
                        // A listener that ended both handshakes without a byte is no callback
                        // listener either: only then is it asked whether it serves TLS.
                        if (singleWithoutAWord && EndedWithoutAWord(callback, FHandshakeReply) &&
                            ServerSpeaksTls(FServerAddress, listenerPort, server, tls.CAFile, FStepDeadline))
                            Broken(NetAction::TlsPort, 0, kTlsPortText);
                        throw;
                    }
                } else if (ServerEndedConnection(e)) {
                    // A listener of callback mode only ends the single connection's handshake.
                    throw EBrokerError("Broker requires a UCX or single connection protocol and this port uses the "
                                       "callback protocol.  The application is specified to be non-backwards "
                                       "compatible.  Installing patch PZK*1.1*35 and activating this port number "
                                       "for UCX connections will correct the problem.",
                                       "", 0, "", NetAction::CallbackOnly);
                } else {
                    throw;
                }
            }
        }
    } catch (const EBrokerError& e) {
        struct TEndStep {
            TNetDeadline& Deadline;
            ~TEndStep() { Deadline = TNetDeadline::Never(); }
        } endStep{FStepDeadline};
        if (!tls.Required) ExplainPlainHandshakeFailure();
        throw;
    } catch (...) {
        FStepDeadline = TNetDeadline::Never();
        throw;
    }
    FStepDeadline = TNetDeadline::Never();
    if (status != 0) return -1;
    return FHandle;
}

void TPZKWinsock::CommonStart(bool foregroundM, const std::string& server, int listenerPort, TSocket& connected,
                              TNetAddress& clientAddress, std::string& clientHostName) {
    Drop(TConnectionState::Closed);
    if (const int rc = NetStartup()) SocketFailure(NetAction::WSAStartup, rc);
    FHookInstalled = !foregroundM;

    std::string localName, localAddress;
    if (const int rc = NetLocalHostName(localName)) SocketFailure(NetAction::LocalHostName, rc);
    if (const int rc = NetResolve(localName, localAddress, &clientHostName))
        SocketFailure(NetAction::LocalHostLookup, rc);

    // A name that did not resolve, or a malformed address, leaves no address to connect to.
    std::vector<TNetAddress> addresses;
    std::string why;
    FServerAddress = TNetAddress{};
    if (const int rc = NetLookup(server, addresses, why)) {
        if (why.empty()) SocketFailure(NetAction::Connect, rc);
        FSocketError = rc;
        Raise(NetAction::Connect, rc, why);
    }
    // No step begins once the connect's limit has passed.
    if (FStepDeadline.Passed()) NetError(NetAction::Connect, kWsaTimedOut);
    // Waits up to the connection's limit: a handshake slowed by distance or by a lost packet
    // goes on; a refused or unreachable address fails at once. With several addresses the
    // first to connect is taken.
    const TConnectOutcome outcome = NetConnectFirst(addresses, listenerPort, FStepDeadline, connected);
    if (outcome.NoSocket) SocketFailure(NetAction::Socket, outcome.Code);
    if (outcome.Code) SocketFailure(NetAction::Connect, outcome.Code);
    FServerAddress = outcome.To;
    // The client's address is the one of the interface that reaches the server.
    int localPort = 0;
    if (const int rc = connected.LocalAddress(clientAddress, localPort)) SocketFailure(NetAction::LocalAddress, rc);
    FSocketError = 0;
    // In debug mode nothing after the TCP connect has a limit.
    if (foregroundM) FStepDeadline = TNetDeadline::Never();
}

int TPZKWinsock::NetStart(bool foregroundM, const std::string& server, int listenerPort) {
    ScopedHourglass hourglass;
    TSocket connected;
    TNetAddress clientAddress;
    std::string clientHostName;
    CommonStart(foregroundM, server, listenerPort, connected, clientAddress, clientHostName);
    Open(std::move(connected));
    try {
        if (FOptions.Tls.Required) StartTls(server);
        FHookTimeOut = kHandshakeTimeOut;
        if (FStepDeadline.Passed()) NetError(NetAction::NetCall, kWsaTimedOut);
        FProtocolSent = true;
        const TByteBuffer data = HandshakeCall(FEncoder.BuildConnectRequest(clientAddress.Text(), clientHostName));
        if (data.View() == "(connection lost)") {
            EndRefusedHandshake();
            hourglass.Restore();
            return kHandshakeRefused;
        }
        if (data.View() != "accept") NotAccepted();
    } catch (...) {
        Drop();
        throw;
    }
    hourglass.Restore();
    // In debug mode the developer sees how the connection is protected.
    if (foregroundM && FTls && DebugInfoHook()) DebugInfoHook()(EncryptionText());
    return 0;
}

// The server answered a handshake with "(connection lost)": the connection ends at once, and with it
// this connection's use of the socket library.
void TPZKWinsock::EndRefusedHandshake() {
    if (const int rc = FSocket.SetLingerZero()) SocketFailure(NetAction::Linger, rc);
    Drop(TConnectionState::Closed);
    FHookInstalled = false;
    NetCleanup();
}

void TPZKWinsock::NotAccepted() {
    Raise(NetAction::NetCall, kBrokerMError, NetErrorMnemonic(kBrokerMError), OverIPv6Words());
}

int TPZKWinsock::NetStart1(bool foregroundM, const std::string& server, int listenerPort) {
    FMode = TConnectionMode::Callback;
    ScopedHourglass hourglass;
    TSocket connected;
    TNetAddress clientAddress;
    std::string clientHostName;
    CommonStart(foregroundM, server, listenerPort, connected, clientAddress, clientHostName);

    // The listening socket is of the connection's family, on the interface that reaches the
    // server.
    TSocket listening;
    if (const int rc = TSocket::Create(listening, clientAddress.Family))
        SocketFailure(NetAction::ListeningSocket, rc);
    if (const int rc = listening.Bind(clientAddress, 0)) SocketFailure(NetAction::Bind, rc);
    TNetAddress boundAddress;
    int listeningPort = 0;
    if (const int rc = listening.LocalAddress(boundAddress, listeningPort)) SocketFailure(NetAction::LocalAddress, rc);
    if (const int rc = listening.Listen(1)) SocketFailure(NetAction::Listen, rc);

    const std::string request =
        FEncoder.BuildCallbackConnectRequest(clientAddress.Text(), listeningPort, clientHostName);
    if (foregroundM) {
        hourglass.Restore();
        if (DebugInfoHook())
            DebugInfoHook()("Start M job D EN^PZKTCP\r\nAddr = " + clientAddress.Text() + "\r\nPort = " +
                            std::to_string(listeningPort) + "\r\nNot encrypted");
    }

    Open(std::move(connected));
    try {
        FHookTimeOut = kHandshakeTimeOut;
        // The client's address and port go out only within the limit.
        if (FStepDeadline.Passed()) NetError(NetAction::NetCall, kWsaTimedOut);
        const TByteBuffer data = HandshakeCall(request);
        if (data.View() == "(connection lost)") {
            EndRefusedHandshake();
            hourglass.Restore();
            return kHandshakeRefused;  // the listening socket closes as it goes
        }
        if (data.View() != "accept") NotAccepted();
        if (const int rc = FSocket.SetLingerZero()) SocketFailure(NetAction::Linger, rc);
        const int closed = FSocket.Close();
        FHandle = 0;
        if (closed) SocketFailure(NetAction::CloseSocket, closed);

        // Wait for the server to connect back, up to the connection's limit (none in debug mode,
        // where the developer starts the server's side by hand). Only the server's own address
        // is served: any other peer is closed unread and the wait goes on.
        const TNetDeadline limit = FHookInstalled ? FStepDeadline : TNetDeadline::Never();
        TSocket back;
        for (;;) {
            TNetAddress peer;
            const int rc = listening.Accept(back, peer, limit);
            if (rc == kWsaCancelled) NetError(NetAction::Accept, kWsaTimedOut);
            if (rc) SocketFailure(NetAction::Accept, rc);
            if (peer.SameHost(FServerAddress)) break;
            back.SetLingerZero();
            back.Close();
        }
        Open(std::move(back));
        if (const int rc = listening.SetLingerZero()) SocketFailure(NetAction::Linger, rc);
        if (const int rc = listening.Close()) SocketFailure(NetAction::CloseListening, rc);
    } catch (...) {
        Drop();
        throw;
    }
    hourglass.Restore();
    return 0;
}

// ------------------------------------------------------------------ calls

std::string TPZKWinsock::tCall(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                               std::string& sec, std::string& app, int timeOut) {
    const TByteBuffer data = tCallData(hSocket, api, apVer, parameters, sec, app, timeOut);
    return std::string(data.View());
}

TByteBuffer TPZKWinsock::tCallData(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                                   std::string& sec, std::string& app, int timeOut) {
    TByteBuffer result = Request(hSocket, api, apVer, parameters, timeOut, TReadTo::End);
    sec = FSecuritySegment;
    app = FApplicationSegment;
    return result;
}

bool TPZKWinsock::tCallStream(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                              std::string& sec, std::string& app, int timeOut, TByteBuffer& whole) {
    whole = Request(hSocket, api, apVer, parameters, timeOut, TReadTo::DataBegun);
    sec = FSecuritySegment;
    app = FApplicationSegment;
    FPieceHanded = false;
    return FStreaming;
}

bool TPZKWinsock::ReadPiece(std::string_view& piece) {
    if (!FStreaming) throw Exception("No reply is being read as a stream.");
    const int64_t now = ClockMilliseconds();
    if (FPieceHanded) {
        // The piece handed on before is done with, and the time since was the reader's.
        FReply.DiscardData();
        if (FStreamLimit.Active) FStreamLimit.AtMs += now - FPieceHandedAt;
        FNetTimerStart += now - FPieceHandedAt;
    }
    try {
        // The first piece is what came with the start of the data, when anything did.
        const bool firstIn = !FPieceHanded && !FReply.Data().empty();
        if (!FReply.Complete() && !firstIn) ReadReply(FStreamLimit, true, TReadTo::Piece);
    } catch (...) {
        FStreaming = false;
        throw;
    }
    piece = FReply.Data();
    FPieceHanded = true;
    FPieceHandedAt = ClockMilliseconds();
    if (!FReply.Complete()) return true;
    FStreaming = false;
    FState = TConnectionState::Open;
    return false;
}

void TPZKWinsock::AbandonStream() {
    if (!FStreaming) return;
    FStreaming = false;
    FReply.DiscardData();
    if (IsConnected()) FState = TConnectionState::LateReplyOwed;
}

TByteBuffer TPZKWinsock::Request(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                                 int timeOut, TReadTo to) {
    const int64_t asked = ClockMilliseconds();  // the call's limit counts from here
    FHookTimeOut = timeOut;
    ScopedHourglass hourglass(api != "PZK IM HERE");
    // A handle that names no open connection of this transport is never used.
    if (hSocket <= 0 || hSocket != FHandle) NetError(NetAction::Send, kWsaNotSocket);
    std::string request = FMode == TConnectionMode::Single ? FEncoder.BuildPar(api, apVer, parameters)
                                                           : BuildPar1(api, apVer, parameters);
    // The request may carry encoded codes: wiped once it is out, whatever the call's outcome.
    struct TWipe {
        std::string& text;
        ~TWipe() { WipeString(text); }
    } wipe{request};
    return NetCall(request, asked, true, to);
}

TNetDeadline TPZKWinsock::RequestDeadline() const {
    if (!FHookInstalled) return FStepDeadline;
    const int64_t ms = FHookTimeOut > 0 ? FHookTimeOut * int64_t{1000} : kShortestLimitMs;
    return TNetDeadline{true, FNetTimerStart + ms}.Earlier(FStepDeadline);
}

void TPZKWinsock::ReadReply(const TNetDeadline& limit, bool resume, TReadTo to) {
    if (!resume) FReply.Reset();
    FReply.SetMaxSize(FOptions.MaxReplySize);
    bool retried = false;
    for (;;) {
        size_t n = 0;
        // A piece is read into what is left of a piece's room.
        const size_t offered = to == TReadTo::Piece && FReply.Section() == TReplyDecoder::TSection::Data
                                   ? std::min(FReply.ReceiveSize(), kStreamPiece - FReply.Data().size())
                                   : FReply.ReceiveSize();
        int rc = ReceiveBytes(FReply.ReceiveArea(), offered, n, limit);
        if (rc && rc != kWsaCancelled && !retried && FReply.AtLengthByte() &&
            FReply.Section() != TReplyDecoder::TSection::Data) {
            // A failed read of a segment's length byte is tried once more after a short wait.
            retried = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            rc = ReceiveBytes(FReply.ReceiveArea(), FReply.ReceiveSize(), n, limit);
        }
        if (rc == kWsaCancelled) CutOff(NetAction::Recv);
        if (rc) {
            // A failed read leaves the connection in no known state.
            FSocketError = rc;
            Broken(NetAction::Recv, rc, NetErrorMnemonic(rc));
        }
        if (n == 0) Broken(NetAction::ConnectionLost, 0, "the server closed the connection");
        if (FReadingHandshake && FHandshakeReply.size() < kHandshakeReplyKept)
            FHandshakeReply.append(FReply.ReceiveArea(), std::min(n, kHandshakeReplyKept - FHandshakeReply.size()));
        switch (FReply.Received(n)) {
        case TReplyDecoder::TState::NeedMore:
            if (to == TReadTo::EndDiscarding) FReply.DiscardData();
            if (FReply.Data().empty()) continue;
            if (to == TReadTo::DataBegun) return;
            // A piece is what has arrived: once the socket held less than was asked for, or a
            // piece's worth.
            if (to == TReadTo::Piece && (n < offered || FReply.Data().size() >= kStreamPiece)) return;
            continue;
        case TReplyDecoder::TState::Complete:
            return;
        case TReplyDecoder::TState::TooLarge:
            // Nothing more of this reply is read: the connection goes, and memory stays near
            // the limit.
            FReply.Reset();
            Broken(NetAction::Recv, kWsaMessageSize, NetErrorMnemonic(kWsaMessageSize),
                   "the reply is larger than the limit of " + std::to_string(FOptions.MaxReplySize) +
                       " bytes set by MaxReplySize");
        case TReplyDecoder::TState::Malformed:
            // Bytes that answer no request: the replies are out of step with the requests.
            FReply.Reset();
            Broken(NetAction::Recv, kWsaConnAborted, NetErrorMnemonic(kWsaConnAborted), "bytes after the end of the reply");
        }
    }
}

void TPZKWinsock::DrainLateReply(int64_t asked) {
    // The late reply comes within the limit of the call that asks for it, which counts from when
    // that call was asked: the user waits one limit for one call, the late reply included. When
    // it does not come whole in that time the connection is in no known state and is closed.
    FNetTimerStart = asked;
    FHookInstalled = true;  // also in debug mode: the drain always has its limit
    FState = TConnectionState::ReplyPending;
    const TNetDeadline limit = RequestDeadline();
    try {
        // The reader goes on where the cut-off call left it: part of the reply may be in. What
        // comes is thrown away as it comes, so a long reply takes no memory.
        ReadReply(limit, true, TReadTo::EndDiscarding);
    } catch (const EBrokerError& e) {
        const bool timedOut = e.Code == kWsaCancelled || e.Code == kWsaTimedOut;
        const int code = timedOut ? kWsaTimedOut : e.Code > 0 ? e.Code : kWsaConnAborted;
        Broken(NetAction::Recv, code, NetErrorMnemonic(code),
               std::string("the late reply of a request that timed out ") +
                   (timedOut ? "did not come" : "was not read whole") + "; connection closed");
    }
    FReply.Reset();
    FState = TConnectionState::Open;
}

TByteBuffer TPZKWinsock::HandshakeCall(const std::string& request) {
    FHandshakeSent = true;
    FHandshakeReply.clear();
    FReadingHandshake = true;
    struct TEnd {
        bool& Reading;
        ~TEnd() { Reading = false; }
    } end{FReadingHandshake};
    try {
        return NetCall(request, ClockMilliseconds());
    } catch (const EBrokerError& e) {
        // An M error in answer to the handshake: over IPv6 its action says what it may mean.
        const std::string words = e.Step == NetAction::MError ? OverIPv6Words() : std::string();
        if (words.empty()) throw;
        Throw(ActionOf(e.Action, words), e.Step, e.Code, e.Mnemonic);
    }
}

std::string TPZKWinsock::OverIPv6Words() const {
    if (FServerAddress.Unmapped().Family != TAddressFamily::IPv6) return {};
    TNetAddress client;
    int port = 0;
    FSocket.LocalAddress(client, port);
    return "over IPv6: the server did not accept this client's IPv6 address " + client.Text() +
           " in the handshake; a server that reads IPv4 addresses only is reached by its IPv4 address";
}

void TPZKWinsock::CheckNothingUnread() {
    int code = 0;
    const TSocket::TUnread unread = FTls ? FTls->Unread(code) : FSocket.Unread(code);
    switch (unread) {
    case TSocket::TUnread::Nothing:
        return;
    case TSocket::TUnread::Bytes:
        // Bytes that answer no request: whatever is read next would be taken for the reply.
        Broken(NetAction::Send, kWsaConnAborted, NetErrorMnemonic(kWsaConnAborted),
               "unexpected bytes from the server were waiting unread; connection closed");
    case TSocket::TUnread::Ended:
        if (code == 0) Broken(NetAction::ConnectionLost, 0, "the server closed the connection");
        Broken(NetAction::ConnectionLost, code, NetErrorMnemonic(code));
    }
}

TByteBuffer TPZKWinsock::NetCall(const std::string& request, int64_t asked, bool checkUnread, TReadTo to) {
    if (FStreaming)
        throw Exception("The reply of the call before is still being read as a stream: a request can go out once "
                        "it has ended or been left.");
    if (!FSocket.IsOpen()) NetError(NetAction::Send, kWsaNotSocket);
    if (xFlush()) DrainLateReply(asked);

    TByteBuffer result;
    for (int sends = 1;; ++sends) {
        if (checkUnread) CheckNothingUnread();
        FState = TConnectionState::ReplyPending;
        // A request sent again after "U411" has a limit of its own.
        FNetTimerStart = sends == 1 ? asked : ClockMilliseconds();
        const TNetDeadline limit = RequestDeadline();
        if (const int rc = SendBytes(request.data(), request.size(), limit)) {
            // Part of the request may be out: the server's reading of it is unknown.
            const int code = rc != kWsaCancelled ? rc : FHookTimeOut > 0 || FStepDeadline.Passed() ? kWsaTimedOut : rc;
            FSocketError = code;
            Broken(NetAction::Send, code, NetErrorMnemonic(code));
        }
        ReadReply(limit, false, to);
        FSecuritySegment = FReply.SecuritySegment();
        FApplicationSegment = FReply.ApplicationSegment();
        if (!FReply.Complete()) {
            // The data has begun: a stream, unless the reply is the server's own answer (a
            // refusal, an incomplete read, an M error), which is read whole as any reply is.
            const bool serversOwn = !FSecuritySegment.empty() || FApplicationSegment == "U411" ||
                                    FReply.Data()[0] == kMError;
            if (!serversOwn) {
                FStreaming = true;
                FStreamLimit = limit;
                return result;
            }
            ReadReply(limit, true);
        }
        result = FReply.TakeBytes();
        FState = TConnectionState::Open;
        if (FApplicationSegment != "U411" || sends == kMaxSends) break;
    }
    if (FApplicationSegment == "U411") NetError(NetAction::RepeatedIncompleteReads, kBrokerIncompleteReads);
    if (!result.Empty() && result.Data()[0] == kMError) MError(std::string(result.View().substr(1)));
    return result;
}

// ------------------------------------------------------------------ closing

void TPZKWinsock::NetStop(int hSocket) {
    if (!IsConnected()) return;
    ScopedHourglass hourglass;
    if (hSocket <= 0) return;
    // A handle of a connection that is already closed names nothing to close.
    if (hSocket != FHandle) return;
    {
        // A short wait of its own: a failed call ends close to its limit, not at twice it.
        const std::string request = FMode == TConnectionMode::Callback ? FEncoder.BuildCallbackCloseRequest()
                                                                       : FEncoder.BuildCloseRequest();
        // The late reply of a call cut off (or a stream left) is not read away first: the
        // closing reply is not looked at either, and nothing of it is kept.
        AbandonStream();
        if (xFlush()) FState = TConnectionState::Open;
        FStepDeadline = TNetDeadline::In(kClosingWaitMs);
        try {
            NetCall(request, ClockMilliseconds(), false, TReadTo::EndDiscarding);
        } catch (...) {
            FStepDeadline = TNetDeadline::Never();
            throw;
        }
        if (FTls) FTls->Close(FStepDeadline);  // the end of the session, before the socket closes
        FStepDeadline = TNetDeadline::Never();
        if (const int rc = FSocket.SetLingerZero()) SocketFailure(NetAction::Linger, rc);
    }
    Drop(TConnectionState::Closed);
    FHookInstalled = false;  // the hook is removed and the use of the socket library ends
    if (const int rc = NetCleanup()) SocketFailure(NetAction::WSACleanup, rc);
    hourglass.Restore();
}

void TPZKWinsock::NetworkDisconnect(int hSocket) {
    if (!IsConnected()) return;
    try {
        NetStop(hSocket);
    } catch (const EBrokerError&) {
        // The closing exchange failed (the server had closed the connection, ...): the
        // connection is of no more use and closes here.
        Drop(TConnectionState::Closed);
        FHookInstalled = false;
        NetCleanup();
    }
}

}  // namespace orvel

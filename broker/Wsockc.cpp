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

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

constexpr size_t kHandshakeReplyKept = 64;
// How long a listener that ended a handshake without a word is given to answer a TLS client.
constexpr int64_t kTlsProbeMs = 2000;

// The listener ended the connection (closed or reset) before it sent a byte.
bool EndedWithoutAWord(const EBrokerError& e, const std::string& reply) {
    return reply.empty() && (e.Action == "connection lost" || (e.Action == "recv" && e.Code == 10054));
}

// A TLS record's header: content type alert (21) or handshake (22), then version 3.x.
bool LooksLikeTlsRecord(const std::string& bytes) {
    return bytes.size() >= 3 && (bytes[0] == 21 || bytes[0] == 22) && bytes[1] == 3 &&
           static_cast<unsigned char>(bytes[2]) <= 4;
}

} // namespace

void SetDebugInfoHook(TDebugInfoHook hook) { DebugInfoHook() = std::move(hook); }

TPZKWinsock::TPZKWinsock() = default;

TPZKWinsock::~TPZKWinsock() = default;

std::string TPZKWinsock::BuildPar1(const std::string& api, const std::string& rpcVer, TParams* parameters) {
    return Encoder.BuildPar1(api, rpcVer, parameters);
}

// ------------------------------------------------------------------ errors

void TPZKWinsock::NetError(const std::string& action, int errType) {
    int code = errType > 0 ? errType : 0;
    if (errType == 0) {
        if (NetCallPending() && HookTimeOut > 0 &&
            ClockMilliseconds() >= NetTimerStart + HookTimeOut * int64_t{1000})
            code = kWsaTimedOut;
        if (code == 0) code = SocketError;
        // The reply of a request cut off is still on the way.
        if ((code == kWsaCancelled || code == kWsaTimedOut) && IsConnected()) FState = TConnectionState::LateReplyOwed;
    }
    Raise(action, code, NetErrorMnemonic(code));
}

void TPZKWinsock::Raise(const std::string& action, int code, const std::string& mnemonic) {
    ResetCursorToDefault();
    throw EBrokerError("Error encountered.\r\nFunction was: " + action + "\r\nError was: " + mnemonic, action, code,
                       mnemonic);
}

void TPZKWinsock::TlsFailure(const TTlsFailure& failure) {
    const TTlsFailure f = failure;  // it may be the session's own record, which goes with the session
    Broken(f.Action, f.Code, f.Reason.empty() ? NetErrorMnemonic(f.Code) : f.Reason);
}

void TPZKWinsock::Broken(const std::string& action, int code, const std::string& mnemonic) {
    Drop(TConnectionState::Failed);
    FFailure = "Error encountered.\r\nFunction was: " + action + "\r\nError was: " + mnemonic;
    Raise(action, code, mnemonic);
}

void TPZKWinsock::CutOff(const std::string& action) {
    // A wait ends at the earlier of the request's limit and the connection step's; either is a
    // time limit, but for the shortest limit of a call that has none.
    const int code = HookTimeOut > 0 || FStepDeadline.Passed() ? kWsaTimedOut : kWsaCancelled;
    SocketError = code;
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
    Raise("TLS required", 0, why);
}

void TPZKWinsock::SocketFailure(const std::string& action, int code) {
    SocketError = code;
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
    FTls = TTlsSession::Connect(FSocket, CertificateName(server), Tls.CAFile, limit, failure);
    if (!FTls) TlsFailure(failure);
}

void TPZKWinsock::ExplainPlainHandshakeFailure() {
    if (FHandshakeSent && LooksLikeTlsRecord(FHandshakeReply)) Broken("TLS port", 0, kTlsPortText);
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
    return session || failure.Action == "TLS certificate";
}

std::string TPZKWinsock::EncryptionText() const {
    if (!FTls) return "Not encrypted";
    return "Encrypted: " + FTls->Protocol() + " (" + FTls->Cipher() + ")\r\nServer certificate: " + FTls->PeerSubject();
}

// ------------------------------------------------------------------ connecting

int TPZKWinsock::NetworkConnect(bool foregroundM, const std::string& server, int listenerPort, int timeOut) {
    Drop(TConnectionState::Closed);  // a connection this object still had ends here
    Prefix = "[PZK]";
    // One limit for the whole connect. When callback mode may follow the single connection, the
    // single-connection attempt has the first half of it, so that the fallback keeps its time.
    const int64_t limitMs = int64_t{timeOut > 0 ? timeOut : kHandshakeTimeOut} * 1000;
    const TNetDeadline whole = TNetDeadline::In(limitMs);
    const bool mayFallBack = IsBackwardsCompatible && !OldConnectionOnly && !Tls.Required;
    FStepDeadline = mayFallBack ? TNetDeadline::In(limitMs / 2) : whole;
    FProtocolSent = false;
    FHandshakeSent = false;
    FHandshakeReply.clear();
    int status;
    try {
        // An unusable TLS setting, and callback mode with TLS required, send nothing at all.
        if (!Tls.Invalid.empty()) Raise("TLS setting", 0, Tls.Invalid);
        if (OldConnectionOnly) {
            if (Tls.Required) CallbackRefused(nullptr);
            status = NetStart1(foregroundM, server, listenerPort);
        } else {
            try {
                status = NetStart(foregroundM, server, listenerPort);
            } catch (const EBrokerError& e) {
                if (IsBackwardsCompatible && Tls.Required) {
                    // A failure before the server could answer (the TCP connect, the TLS
                    // handshake) is the failure to report; after it, the server wants callback
                    // mode, which cannot be encrypted.
                    if (!FProtocolSent) throw;
                    CallbackRefused(&e);
                }
                // A TLS port answers neither handshake: callback mode is not tried on it.
                if (!Tls.Required) ExplainPlainHandshakeFailure();
                if (IsBackwardsCompatible) {
                    if (!foregroundM) FStepDeadline = whole;
                    const bool singleWithoutAWord = EndedWithoutAWord(e, FHandshakeReply);
                    try {
                        status = NetStart1(foregroundM, server, listenerPort);
                    } catch (const EBrokerError& callback) {
                        // A listener that ended both handshakes without a byte is no callback
                        // listener either: only then is it asked whether it serves TLS.
                        if (singleWithoutAWord && EndedWithoutAWord(callback, FHandshakeReply) &&
                            ServerSpeaksTls(FServerAddress, listenerPort, server, Tls.CAFile, FStepDeadline))
                            Broken("TLS port", 0, kTlsPortText);
                        throw;
                    }
                } else if (Contains(e.Message, "connection lost") ||
                           (Contains(e.Message, "recv") && Contains(e.Message, "WSAECONNRESET"))) {
                    throw EBrokerError("Broker requires a UCX or single connection protocol and this port uses the "
                                       "callback protocol.  The application is specified to be non-backwards "
                                       "compatible.  Installing patch PZK*1.1*35 and activating this port number "
                                       "for UCX connections will correct the problem.",
                                       "", 0, "");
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
        if (!Tls.Required) ExplainPlainHandshakeFailure();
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
    if (const int rc = NetStartup()) SocketFailure("WSAStartup", rc);
    FHookInstalled = !foregroundM;

    std::string localName, localAddress;
    if (const int rc = NetLocalHostName(localName)) SocketFailure("gethostname (local)", rc);
    if (const int rc = NetResolve(localName, localAddress, &clientHostName)) SocketFailure("gethostbyname", rc);

    // A name that did not resolve, or a malformed address, leaves no address to connect to.
    std::vector<TNetAddress> addresses;
    std::string why;
    FServerAddress = TNetAddress{};
    if (const int rc = NetLookup(server, addresses, why)) {
        if (why.empty()) SocketFailure("connect", rc);
        SocketError = rc;
        Raise("connect", rc, why);
    }
    // No step begins once the connect's limit has passed.
    if (FStepDeadline.Passed()) NetError("connect", kWsaTimedOut);
    // Waits up to the connection's limit: a handshake slowed by distance or by a lost packet
    // goes on; a refused or unreachable address fails at once. With several addresses the
    // first to connect is taken.
    const TConnectOutcome outcome = NetConnectFirst(addresses, listenerPort, FStepDeadline, connected);
    if (outcome.NoSocket) SocketFailure("socket", outcome.Code);
    if (outcome.Code) SocketFailure("connect", outcome.Code);
    FServerAddress = outcome.To;
    // The client's address is the one of the interface that reaches the server.
    int localPort = 0;
    if (const int rc = connected.LocalAddress(clientAddress, localPort)) SocketFailure("getsockname", rc);
    SocketError = 0;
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
        if (Tls.Required) StartTls(server);
        HookTimeOut = kHandshakeTimeOut;
        if (FStepDeadline.Passed()) NetError("NetCall", kWsaTimedOut);
        FProtocolSent = true;
        const TByteBuffer data = HandshakeCall(Encoder.BuildConnectRequest(clientAddress.Text(), clientHostName));
        if (data.View() == "(connection lost)") {
            EndRefusedHandshake();
            hourglass.Restore();
            return 10002;
        }
        if (data.View() != "accept") NetError(HandshakeAction("NetCall"), 20002);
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
    if (const int rc = FSocket.SetLingerZero()) SocketFailure("setsockopt (connect)", rc);
    Drop(TConnectionState::Closed);
    FHookInstalled = false;
    NetCleanup();
}

int TPZKWinsock::NetStart1(bool foregroundM, const std::string& server, int listenerPort) {
    Prefix = "{PZK}";
    ScopedHourglass hourglass;
    TSocket connected;
    TNetAddress clientAddress;
    std::string clientHostName;
    CommonStart(foregroundM, server, listenerPort, connected, clientAddress, clientHostName);

    // The listening socket is of the connection's family, on the interface that reaches the
    // server.
    TSocket listening;
    if (const int rc = TSocket::Create(listening, clientAddress.Family)) SocketFailure("socket (listening)", rc);
    if (const int rc = listening.Bind(clientAddress, 0)) SocketFailure("bind", rc);
    TNetAddress boundAddress;
    int listeningPort = 0;
    if (const int rc = listening.LocalAddress(boundAddress, listeningPort)) SocketFailure("getsockname", rc);
    if (const int rc = listening.Listen(1)) SocketFailure("listen", rc);

    const std::string request = Encoder.BuildCallbackConnectRequest(clientAddress.Text(), listeningPort, clientHostName);
    if (foregroundM) {
        hourglass.Restore();
        if (DebugInfoHook())
            DebugInfoHook()("Start M job D EN^PZKTCP\r\nAddr = " + clientAddress.Text() + "\r\nPort = " +
                            std::to_string(listeningPort) + "\r\nNot encrypted");
    }

    Open(std::move(connected));
    try {
        HookTimeOut = kHandshakeTimeOut;
        // The client's address and port go out only within the limit.
        if (FStepDeadline.Passed()) NetError("NetCall", kWsaTimedOut);
        const TByteBuffer data = HandshakeCall(request);
        if (data.View() == "(connection lost)") {
            EndRefusedHandshake();
            hourglass.Restore();
            return 10002;  // the listening socket closes as it goes
        }
        if (data.View() != "accept") NetError(HandshakeAction("NetCall"), 20002);
        if (const int rc = FSocket.SetLingerZero()) SocketFailure("setsockopt (connect)", rc);
        const int closed = FSocket.Close();
        FHandle = 0;
        if (closed) SocketFailure("closesocket", closed);

        // Wait for the server to connect back, up to the connection's limit (none in debug mode,
        // where the developer starts the server's side by hand). Only the server's own address
        // is served: any other peer is closed unread and the wait goes on.
        const TNetDeadline limit = FHookInstalled ? FStepDeadline : TNetDeadline::Never();
        TSocket back;
        for (;;) {
            TNetAddress peer;
            const int rc = listening.Accept(back, peer, limit);
            if (rc == kWsaCancelled) NetError("accept", kWsaTimedOut);
            if (rc) SocketFailure("accept", rc);
            if (peer.SameHost(FServerAddress)) break;
            back.SetLingerZero();
            back.Close();
        }
        Open(std::move(back));
        if (const int rc = listening.SetLingerZero()) SocketFailure("setsockopt (connect)", rc);
        if (const int rc = listening.Close()) SocketFailure("closesocket (listening)", rc);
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
    sec = SecuritySegment;
    app = ApplicationSegment;
    return result;
}

bool TPZKWinsock::tCallStream(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                              std::string& sec, std::string& app, int timeOut, TByteBuffer& whole) {
    whole = Request(hSocket, api, apVer, parameters, timeOut, TReadTo::DataBegun);
    sec = SecuritySegment;
    app = ApplicationSegment;
    FPieceHandedAt = 0;
    return FStreaming;
}

bool TPZKWinsock::ReadPiece(std::string_view& piece) {
    if (!FStreaming) throw Exception("No reply is being read as a stream.");
    const int64_t now = ClockMilliseconds();
    if (FPieceHandedAt != 0) {
        // The piece handed on before is done with, and the time since was the reader's.
        FReply.DiscardData();
        if (FStreamLimit.Active) FStreamLimit.AtMs += now - FPieceHandedAt;
        NetTimerStart += now - FPieceHandedAt;
    }
    try {
        // The first piece is what came with the start of the data, when anything did.
        const bool firstIn = FPieceHandedAt == 0 && !FReply.Data().empty();
        if (!FReply.Complete() && !firstIn) ReadReply(FStreamLimit, true, TReadTo::Piece);
    } catch (...) {
        FStreaming = false;
        throw;
    }
    piece = FReply.Data();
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
    HookTimeOut = timeOut;
    ScopedHourglass hourglass(api != "PZK IM HERE");
    // A handle that names no open connection of this transport is never used.
    if (hSocket <= 0 || hSocket != FHandle) NetError("send", 10038);
    Encoder.IsBackwardsCompatible = IsBackwardsCompatible;
    std::string request =
        Prefix == "[PZK]" ? Encoder.BuildPar(api, apVer, parameters) : BuildPar1(api, apVer, parameters);
    // The request may carry encoded codes: wiped once it is out, whatever the call's outcome.
    struct TWipe {
        std::string& text;
        ~TWipe() { WipeString(text); }
    } wipe{request};
    return NetCall(request, asked, true, to);
}

TNetDeadline TPZKWinsock::RequestDeadline() const {
    if (!FHookInstalled) return FStepDeadline;
    const int64_t ms = HookTimeOut > 0 ? HookTimeOut * int64_t{1000} : kShortestLimitMs;
    return TNetDeadline{true, NetTimerStart + ms}.Earlier(FStepDeadline);
}

void TPZKWinsock::ReadReply(const TNetDeadline& limit, bool resume, TReadTo to) {
    if (!resume) FReply.Reset();
    FReply.SetMaxSize(MaxReplySize);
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
        if (rc == kWsaCancelled) CutOff("recv");
        if (rc) {
            // A failed read leaves the connection in no known state.
            SocketError = rc;
            Broken("recv", rc, NetErrorMnemonic(rc));
        }
        if (n == 0) Broken("connection lost", 0, "the server closed the connection");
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
            Broken("recv (the reply is larger than the limit of " + std::to_string(MaxReplySize) +
                       " bytes set by MaxReplySize)",
                   10040, NetErrorMnemonic(10040));
        case TReplyDecoder::TState::Malformed:
            // Bytes that answer no request: the replies are out of step with the requests.
            FReply.Reset();
            Broken("recv (bytes after the end of the reply)", 10053, NetErrorMnemonic(10053));
        }
    }
}

void TPZKWinsock::DrainLateReply(int64_t asked) {
    // The late reply comes within the limit of the call that asks for it, which counts from when
    // that call was asked: the user waits one limit for one call, the late reply included. When
    // it does not come whole in that time the connection is in no known state and is closed.
    NetTimerStart = asked;
    FHookInstalled = true;  // also in debug mode: the drain always has its limit
    FState = TConnectionState::ReplyPending;
    const TNetDeadline limit = RequestDeadline();
    try {
        // The reader goes on where the cut-off call left it: part of the reply may be in. What
        // comes is thrown away as it comes, so a long reply takes no memory.
        ReadReply(limit, true, TReadTo::EndDiscarding);
    } catch (const EBrokerError& e) {
        const bool timedOut = e.Code == kWsaCancelled || e.Code == kWsaTimedOut;
        Broken("recv (the late reply of a request that timed out" +
                   std::string(timedOut ? " did not come" : " was not read whole") + "; connection closed)",
               timedOut ? kWsaTimedOut : e.Code > 0 ? e.Code : 10053,
               NetErrorMnemonic(timedOut ? kWsaTimedOut : e.Code > 0 ? e.Code : 10053));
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
        // An M error in answer to the handshake.
        if (e.Code != 20002 || HandshakeAction(e.Action) == e.Action) throw;
        Raise(HandshakeAction(e.Action), e.Code, e.Mnemonic);
    }
}

std::string TPZKWinsock::HandshakeAction(const std::string& action) const {
    if (FServerAddress.Unmapped().Family != TAddressFamily::IPv6) return action;
    TNetAddress client;
    int port = 0;
    FSocket.LocalAddress(client, port);
    return action + " (over IPv6: the server did not accept this client's IPv6 address " + client.Text() +
           " in the handshake; a server that reads IPv4 addresses only is reached by its IPv4 address)";
}

void TPZKWinsock::CheckNothingUnread() {
    int code = 0;
    const TSocket::TUnread unread = FTls ? FTls->Unread(code) : FSocket.Unread(code);
    switch (unread) {
    case TSocket::TUnread::Nothing:
        return;
    case TSocket::TUnread::Bytes:
        // Bytes that answer no request: whatever is read next would be taken for the reply.
        Broken("send (unexpected bytes from the server were waiting unread; connection closed)", 10053,
               NetErrorMnemonic(10053));
    case TSocket::TUnread::Ended:
        if (code == 0) Broken("connection lost", 0, "the server closed the connection");
        Broken("connection lost", code, NetErrorMnemonic(code));
    }
}

TByteBuffer TPZKWinsock::NetCall(const std::string& request, int64_t asked, bool checkUnread, TReadTo to) {
    if (FStreaming)
        throw Exception("The reply of the call before is still being read as a stream: a request can go out once "
                        "it has ended or been left.");
    if (!FSocket.IsOpen()) NetError("send", 10038);
    if (xFlush()) DrainLateReply(asked);

    TByteBuffer result;
    for (int sends = 1;; ++sends) {
        if (checkUnread) CheckNothingUnread();
        FState = TConnectionState::ReplyPending;
        // A request sent again after "U411" has a limit of its own.
        NetTimerStart = sends == 1 ? asked : ClockMilliseconds();
        const TNetDeadline limit = RequestDeadline();
        if (const int rc = SendBytes(request.data(), request.size(), limit)) {
            // Part of the request may be out: the server's reading of it is unknown.
            const int code = rc != kWsaCancelled ? rc : HookTimeOut > 0 || FStepDeadline.Passed() ? kWsaTimedOut : rc;
            SocketError = code;
            Broken("send", code, NetErrorMnemonic(code));
        }
        ReadReply(limit, false, to);
        SecuritySegment = FReply.SecuritySegment();
        ApplicationSegment = FReply.ApplicationSegment();
        if (!FReply.Complete()) {
            // The data has begun: a stream, unless the reply is the server's own answer (a
            // refusal, an incomplete read, an M error), which is read whole as any reply is.
            const bool serversOwn = !SecuritySegment.empty() || ApplicationSegment == "U411" ||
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
        if (ApplicationSegment != "U411" || sends == kMaxSends) break;
    }
    if (ApplicationSegment == "U411") NetError("Repeated Incomplete Reads on the server", 20008);
    if (!result.Empty() && result.Data()[0] == kMError) NetError(std::string(result.View().substr(1)), 20002);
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
        const std::string request = Prefix != "[PZK]" ? Encoder.BuildCallbackCloseRequest() : Encoder.BuildCloseRequest();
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
        if (const int rc = FSocket.SetLingerZero()) SocketFailure("setsockopt (connect)", rc);
    }
    Drop(TConnectionState::Closed);
    FHookInstalled = false;  // the hook is removed and the use of the socket library ends
    if (const int rc = NetCleanup()) SocketFailure("WSACleanup", rc);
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

// ------------------------------------------------------------------ error code names


std::string NetErrorMnemonic(int code) {
    struct Name {
        int Code;
        const char* Mnemonic;
    };
    static const Name names[] = {
        {10004, "WSAEINTR"},
        {10009, "WSAEBADF"},
        {10014, "WSAEFAULT"},
        {10022, "WSAEINVAL"},
        {10024, "WSAEMFILE"},
        {10035, "WSAEWOULDBLOCK"},
        {10036, "WSAEINPROGRESS"},
        {10037, "WSAEALREADY"},
        {10038, "WSAENOTSOCK"},
        {10039, "WSAEDESTADDRREQ"},
        {10040, "WSAEMSGSIZE"},
        {10041, "WSAEPROTOTYPE"},
        {10042, "WSAENOPROTOOPT"},
        {10043, "WSAEPROTONOSUPPORT"},
        {10044, "WSAESOCKTNOSUPPORT"},
        {10045, "WSAEOPNOTSUPP"},
        {10046, "WSAEPFNOSUPPORT"},
        {10047, "WSAEAFNOSUPPORT"},
        {10048, "WSAEADDRINUSE"},
        {10049, "WSAEADDRNOTAVAIL"},
        {10050, "WSAENETDOWN"},
        {10051, "WSAENETUNREACH"},
        {10052, "WSAENETRESET"},
        {10053, "WSAECONNABORTED"},
        {10054, "WSAECONNRESET"},
        {10055, "WSAENOBUFS"},
        {10056, "WSAEISCONN"},
        {10057, "WSAENOTCONN"},
        {10058, "WSAESHUTDOWN"},
        {10059, "WSAETOOMANYREFS"},
        {10060, "WSAETIMEDOUT"},
        {10061, "WSAECONNREFUSED"},
        {10062, "WSAELOOP"},
        {10063, "WSAENAMETOOLONG"},
        {10064, "WSAEHOSTDOWN"},
        {10065, "WSAEHOSTUNREACH"},
        {10066, "WSAENOTEMPTY"},
        {10067, "WSAEPROCLIM"},
        {10068, "WSAEUSERS"},
        {10069, "WSAEDQUOT"},
        {10070, "WSAESTALE"},
        {10071, "WSAEREMOTE"},
        {10091, "WSASYSNOTREADY"},
        {10092, "WSAVERNOTSUPPORTED"},
        {10093, "WSANOTINITIALISED"},
        {11001, "WSAHOST_NOT_FOUND"},
        {11002, "WSATRY_AGAIN"},
        {11003, "WSANO_RECOVERY"},
        {11004, "WSANO_DATA"},
        {20001, "Insufficient Heap"},
        {20002, "M Error - Use ^ZOTER"},
        {20004, "Sign-on was not completed."},
        {20005, "BrokerConnections list could not be created"},
        {20006, "RpcVersion cannot be empty.\rDefault is 0 (zero)."},
        {20008, "Server unable to read input data correctly."},
        {20100, "System was out of memory, executable file was corrupt, or relocations were invalid."},
        {20102, "File was not found."},
        {20103, "Path was not found."},
        {20105, "Attempt was made to dynamically link to a task, or there was a sharing or network-protection error."},
        {20106, "Library required separate data segments for each task."},
        {20108, "There was insufficient memory to start the application."},
        {20110, "Windows version was incorrect."},
        {20111, "Executable file was invalid. Either it was not a Windows application or there was an error in the .EXE image."},
        {20112, "Application was designed for a different operating system."},
        {20201, "Remote procedure not registered to application."},
    };
    for (const Name& name : names)
        if (name.Code == code) return name.Mnemonic;
    return std::to_string(code);
}

}  // namespace orvel

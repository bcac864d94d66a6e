// The socket transport to the server's broker listener: one TPZKWinsock per connection, with
// the two ways of connecting, one request and its reply, the closing exchange and the broker
// error of every failure. Including this header brings the request encoder and the reply
// reader too.
#pragma once
#include "TrpcbError.h"
#include "TrpcbParams.h"
#include "WsockcReply.h"
#include "WsockcRequest.h"
#include "WsockcSocket.h"
#include "WsockcTls.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvel {

// What a TLS port reached without TLS is told by (the error "TLS port").
inline constexpr const char* kTlsPortText = "the server answered with TLS: set TLS=required";
// Whether the listener at address:port answers a TLS client (the hello of a TLS session to
// server, on a connection of its own that carries nothing of the protocol), within 2 s and the
// deadline. For a diagnosis only: the listener sees a stranger's TLS hello.
bool ServerSpeaksTls(const TNetAddress& address, int port, const std::string& server, const std::string& caFile,
                     const TNetDeadline& deadline);

// The server ended the connection (closed it, or reset it while a reply was read): what a
// listener of callback mode only does to a single connection's handshake.
bool ServerEndedConnection(const EBrokerError& e);

// Shows the debug information window (callback mode in debug mode). Installed by the windows
// library; without it nothing is shown.
using TDebugInfoHook = std::function<void(const std::string& text)>;
void SetDebugInfoHook(TDebugInfoHook hook);

// The state of a connection: the one place that says whether it is open. IsConnected,
// NetCallPending and xFlush are read from it; the broker and the programs ask it.
enum class TConnectionState {
    Closed,         // no connection: never opened, refused, or ended by the closing exchange
    Open,           // open (the server accepted it), no request under way
    ReplyPending,   // a request is out and its reply is not complete
    LateReplyOwed,  // a request was cut off by its limit: the reply is still on the way, and
                    // the next request first reads it away
    Failed,         // the connection broke (the server closed it, a reset, bytes out of step):
                    // it is closed, and Failure() tells why
};

// How a connection carries its requests: a single connection (requests in the format "[PZK]"),
// or the connection the server made back in callback mode (the format "{PZK}").
enum class TConnectionMode { Single, Callback };

// Everything a connect goes by, handed to NetworkConnect in one piece.
struct TConnectOptions {
    std::string Server = {};  // the server's name or address
    int ListenerPort = 0;
    // Seconds: the limit of the TCP connect and, in callback mode, of the wait for the server to
    // connect back (0 or less: 30).
    int TimeOut = 0;
    // The broker's DebugMode: nothing after the TCP connect has a limit, and callback mode shows
    // the debug window with the address and port the server is to connect back to.
    bool ForegroundM = false;
    // Callback mode follows a failed single connection.
    bool IsBackwardsCompatible = false;
    // Callback mode only: no single connection is tried.
    bool OldConnectionOnly = false;
    // The largest reply accepted (every byte but the end byte); a larger one ends the call with a
    // broker error and closes the connection.
    size_t MaxReplySize = kDefaultMaxReplySize;
    // Encryption (the machine settings TLS and TLSCAFile). With Required, a single connection
    // runs TLS before its first byte of the protocol, and callback mode is refused before
    // anything is sent.
    TTlsSettings Tls = {};
};

// The transport of one connection. Everything it knows (the request format, the time limit,
// the pending request, the last socket error) belongs to that connection: brokers that share
// the connection share this object, and no other connection sees any of it. It belongs to the
// thread that uses it.
class TPZKWinsock {
public:
    TPZKWinsock();
    virtual ~TPZKWinsock();
    TPZKWinsock(const TPZKWinsock&) = delete;
    TPZKWinsock& operator=(const TPZKWinsock&) = delete;

    // The request format of both kinds.
    const TPZKRequestEncoder& Encoder() const { return FEncoder; }
    int CountWidth() const { return FEncoder.CountWidth(); }
    // What the last connect went by (the options NetworkConnect was given).
    const TConnectOptions& Options() const { return FOptions; }
    // The request format of this connection: single from the start of every connect, callback
    // once the callback handshake began.
    TConnectionMode Mode() const { return FMode; }
    // The Windows Sockets code of the last failed socket call.
    int SocketError() const { return FSocketError; }
    // The two segments of the last reply read.
    const std::string& SecuritySegment() const { return FSecuritySegment; }
    const std::string& ApplicationSegment() const { return FApplicationSegment; }

    TConnectionState State() const { return FState; }
    // The connection is open: accepted, and neither closed nor broken since.
    bool IsConnected() const {
        return FState == TConnectionState::Open || FState == TConnectionState::ReplyPending ||
               FState == TConnectionState::LateReplyOwed;
    }
    // A request was sent and its reply is not complete yet.
    bool NetCallPending() const { return FState == TConnectionState::ReplyPending; }
    // A request was cut off: its late reply is still on the way.
    bool xFlush() const { return FState == TConnectionState::LateReplyOwed; }
    // The message of the failure that broke the connection (state Failed), else empty.
    const std::string& Failure() const { return FFailure; }

    // The callback-format encoder; a derived transport may replace it.
    virtual std::string BuildPar1(const std::string& api, const std::string& rpcVer, TParams* parameters);

    // Opens the connection as options say; the result is its handle (a number above 0 that names
    // this connection; -1 when the server answered "(connection lost)").
    int NetworkConnect(const TConnectOptions& options);
    // One call on the connection hSocket names: the result is the reply's data (zero bytes
    // included); sec and app receive the reply's two segments.
    std::string tCall(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                      std::string& sec, std::string& app, int timeOut);
    // The same call, with the reply's data in the buffer it was read into (no copy).
    TByteBuffer tCallData(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                          std::string& sec, std::string& app, int timeOut);
    // The same call with its reply read as a stream: the request goes out as with tCall and the
    // reply is read up to the start of its data. An answer of the server's own (a refusal in the
    // security segment, "U411", an M error) is read whole and ends as it ends for tCall. True:
    // the data follows in pieces (ReadPiece); false: the reply is whole already, its data in
    // whole.
    bool tCallStream(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                     std::string& sec, std::string& app, int timeOut, TByteBuffer& whole);
    // The next piece of the data of the reply being streamed, valid until the next call: what
    // has arrived, once the socket holds no more or a piece of kStreamPiece bytes is read. False
    // when the reply has ended with this piece (which may be empty). The time between two pieces
    // is the reader's and does not count against the call's limit. A failure raises the broker
    // error of tCall and ends the stream: a time-out leaves the rest of the reply owed (the next
    // request reads it away), a broken connection is closed.
    bool ReadPiece(std::string_view& piece);
    // The reader leaves the reply being streamed before its end: the rest of it is owed, and the
    // next request reads it away first (within its own limit).
    void AbandonStream();
    // A reply is being read as a stream: no other request can go out before it ends.
    bool Streaming() const { return FStreaming; }
    void NetworkDisconnect(int hSocket);
    [[noreturn]] void NetError(const std::string& action, int errType);

    // The handle of the open connection, 0 when none is open.
    int Handle() const { return FHandle; }
    // The connection's socket (empty when none is open).
    const TSocket& Socket() const { return FSocket; }
    // The TLS session of the open connection; nullptr when it is not encrypted.
    const TTlsSession* TlsSession() const { return FTls.get(); }
    // The server's address the last connect went to (empty before one reached it).
    const TNetAddress& ServerAddress() const { return FServerAddress; }
    // "Encrypted: TLSv1.3 (cipher)" and "Server certificate: subject" on two lines, or
    // "Not encrypted": for the debug window and the trace.
    std::string EncryptionText() const;
    // The first bytes (at most 64) that the server sent in answer to the last handshake request
    // of a connect, as they came: what a listener that is no broker listener said.
    const std::string& HandshakeReply() const { return FHandshakeReply; }

protected:
    virtual int NetStart1(bool foregroundM, const std::string& server, int listenerPort);
    int NetStart(bool foregroundM, const std::string& server, int listenerPort);
    // How far a reply is read: whole; up to the first byte of its data (a reply read as a
    // stream); a piece of its data (ReadPiece); whole, its data thrown away as it comes.
    enum class TReadTo { End, DataBegun, Piece, EndDiscarding };
    // Sends one request and reads its reply. asked: when the call was asked for; its limit
    // counts from then and covers the reading away of a late reply too. checkUnread: look for
    // unread bytes before each send (not for the closing request, whose reply is not read).
    // to: DataBegun starts a stream, unless the reply is an answer of the server's own or came
    // whole at once, which is then read and returned as with End.
    TByteBuffer NetCall(const std::string& request, int64_t asked, bool checkUnread = true,
                        TReadTo to = TReadTo::End);
    // NetCall for a handshake request: the first bytes of its reply are kept (HandshakeReply).
    TByteBuffer HandshakeCall(const std::string& request);
    void NetStop(int hSocket);

    // A step of a derived transport that failed at the socket records the code, which
    // NetError(action, 0) then reports.
    void SetSocketError(int code) { FSocketError = code; }

    // Where the connection's bytes go out and come in: the plain socket here. A transport that
    // runs a secure session over the socket replaces these two.
    virtual int SendBytes(const char* data, size_t size, const TNetDeadline& deadline);
    virtual int ReceiveBytes(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline);

private:
    // The part of both connection steps before the handshake: local host, server address, the
    // connected socket.
    void CommonStart(bool foregroundM, const std::string& server, int listenerPort, TSocket& connected,
                     TNetAddress& clientAddress, std::string& clientHostName);
    // What the action of a handshake answered with anything but "accept" (code 20002) adds over
    // IPv6: that the server may not take the client's IPv6 address. Empty over IPv4.
    std::string OverIPv6Words() const;
    // Makes socket the connection's and gives it a new handle.
    void Open(TSocket socket);
    // Ends the connection at once (linger 0) and leaves it in state (Failed: after a failure
    // that leaves it in no known state).
    void Drop(TConnectionState state = TConnectionState::Failed);
    // The broker error of a failure that broke the connection (as Raise): it is dropped first.
    [[noreturn]] void Broken(const std::string& step, int code, const std::string& mnemonic,
                             const std::string& words = {});
    // The wait for the reply of the pending request was cut off by its limit: the reply is still
    // owed, and the error is a time-out (10060) when a time limit ended the wait, else an
    // interruption (10004, the shortest limit of a call without one).
    [[noreturn]] void CutOff(const std::string& action);
    // Before a request goes out: bytes that wait unread, or a connection the server has closed,
    // end the connection with the broker error that says so.
    void CheckNothingUnread();
    void EndRefusedHandshake();
    // A handshake answered with neither "accept" nor "(connection lost)": "NetCall", code 20002.
    [[noreturn]] void NotAccepted();
    TNetDeadline RequestDeadline() const;
    // Reads one reply into FReply before limit, as far as to says; resume: go on with the reply
    // the reader holds in part.
    void ReadReply(const TNetDeadline& limit, bool resume = false, TReadTo to = TReadTo::End);
    // The encoded request of a call, sent, and its reply read as far as to says.
    TByteBuffer Request(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                        int timeOut, TReadTo to);
    // Reads and discards the late reply of a request cut off by a time-out or an interruption.
    void DrainLateReply(int64_t asked);
    [[noreturn]] void SocketFailure(const std::string& action, int code);
    // The broker error with the message of every transport failure: its action is the step,
    // followed by words in brackets where they tell more of the case.
    [[noreturn]] void Raise(const std::string& step, int code, const std::string& mnemonic,
                            const std::string& words = {});
    [[noreturn]] void Throw(const std::string& action, const std::string& step, int code, const std::string& mnemonic);
    // The server's M error (code 20002): its action is the server's text.
    [[noreturn]] void MError(const std::string& text);
    // A failure of the TLS session: the connection goes, and the error names the TLS step and
    // the library's reason.
    [[noreturn]] void TlsFailure(const TTlsFailure& failure);
    // With TLS required, callback mode is refused (its connection back would be in clear);
    // cause: the failure of the single-connection attempt that would have fallen back, if any.
    [[noreturn]] void CallbackRefused(const EBrokerError* cause);
    // The TLS handshake on the connected socket, before the first byte of the protocol.
    void StartTls(const std::string& server);
    // A handshake that failed without TLS: when the listener answered with a TLS record (an
    // alert, a handshake), it is a TLS port, and the error says so; otherwise nothing happens.
    // A listener that ends a handshake without a byte may be one of callback mode only: it is
    // asked whether it serves TLS (ServerSpeaksTls) only once it ended the callback handshake
    // the same way (with the fallback of IsBackwardsCompatible; orvel-rpc --check asks it too).
    void ExplainPlainHandshakeFailure();

    TConnectOptions FOptions;
    TPZKRequestEncoder FEncoder;
    TConnectionMode FMode = TConnectionMode::Single;
    int FHookTimeOut = 0;          // seconds; the time limit of the pending request
    int64_t FNetTimerStart = 0;    // when the current request's limit began (ClockMilliseconds())
    int FSocketError = 0;
    std::string FSecuritySegment;
    std::string FApplicationSegment;
    TSocket FSocket;
    int FHandle = 0;
    bool FHookInstalled = false;   // without the hook (debug mode) no time limit applies
    TNetDeadline FStepDeadline;    // the limit of the connection step under way
    TConnectionState FState = TConnectionState::Closed;
    std::string FFailure;          // why the connection broke (state Failed)
    TNetAddress FServerAddress;    // the address the connection went to
    TReplyDecoder FReply;          // the reply being read
    std::unique_ptr<TTlsSession> FTls;  // the session over FSocket; goes before the socket closes
    bool FProtocolSent = false;    // the connect under way has sent its handshake request
    bool FHandshakeSent = false;   // the last connection step sent its handshake request
    bool FReadingHandshake = false;  // the reply being read answers a handshake
    std::string FHandshakeReply;   // its first bytes
    bool FStreaming = false;       // the reply in FReply is being read as a stream
    TNetDeadline FStreamLimit;     // its limit, moved on by the time the reader took
    bool FPieceHanded = false;     // a piece of the reply has been handed on
    int64_t FPieceHandedAt = 0;    // when the last one was
};

}  // namespace orvel

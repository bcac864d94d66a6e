// Encryption of a single-connection session: a TLS client (OpenSSL, TLS 1.2 or later) over the
// transport's own connected socket. The library reads and writes through the socket's own
// Receive and SendAll, so every wait is the socket's poll() under the caller's deadline. The
// certificate must chain to a trusted CA (the TLSCAFile PEM, else the system's store: the issuer
// looked up by name in the hashed folders of SSL_CERT_DIR or the library's default folder, no
// bundle read) and name the server the broker connects to (DNS name or IP address, in the
// subject alternative names only). The session raises nothing: a failure is described (action,
// code, the library's reason) for the transport to report as its broker error. The sessions of
// a process share one client context per CA source, made at the first connect or ahead of it
// (Prepare; a CA file's again when its bytes change); connects on several threads may share it.
#pragma once
#include "WsockcSocket.h"

#include <memory>
#include <string>


namespace orvel {

// The machine settings Software\Orvel\Broker, values TLS ("off", the default, or "required")
// and TLSCAFile (a PEM file of the CAs to trust; empty: the system's CA store).
struct TTlsSettings {
    bool Required = false;
    std::string CAFile;
    std::string Invalid;  // non-empty: the TLS value is unusable and why; no connection is made
};

// "off" (or empty) and "required", in any letter case, with blanks around allowed. Any other
// text: false, and why tells what the setting must be.
bool ParseTlsMode(const std::string& text, bool& required, std::string& why);
// Reads both values through the registry helpers (nothing is written back). A TLS value that is
// neither "off" nor "required" leaves Required set (nothing goes out in clear by mistake) and
// says why in Invalid; so does a machine settings file that exists but cannot be used.
TTlsSettings ReadTlsSettings();

// What failed: Action as the broker error names it ("TLS handshake", "TLS certificate",
// "TLS CA file", "TLS receive", "TLS send"), Code a socket-library code (10060 after the time
// limit) or 0, Reason the library's reason (empty: the name of Code is the reason).
// What was wrong with a refused certificate (the failure "TLS certificate").
enum class TCertificateProblem { None, Untrusted, OtherName, Expired, Other };

struct TTlsFailure {
    std::string Action;
    int Code = 0;
    std::string Reason;
    TCertificateProblem Certificate = TCertificateProblem::None;
};

// How a session ended, and what its calls answer from then on: what a plain socket answers after
// the same end. Each TLS session keeps one.
class TTlsEnd {
public:
    bool Open() const { return kind_ == TKind::None; }
    bool ByServer() const { return kind_ == TKind::ByServer; }
    // The server ended the session or closed the connection.
    void SetByServer() { kind_ = TKind::ByServer; }
    // The socket failed under the session with code.
    void SetSocket(int code) {
        kind_ = TKind::Socket;
        code_ = code;
    }
    void SetFailed() { kind_ = TKind::Failed; }  // the TLS layer failed
    void SetByClient() { kind_ = TKind::ByClient; }  // Close

    // What Receive answers after the end (0: nothing more comes); failure names an end of the
    // TLS layer or by Close.
    int ReceiveAnswer(TTlsFailure& failure) const { return Answer(failure, NetAction::TlsReceive, 0); }
    // What SendAll answers after the end.
    int SendAnswer(TTlsFailure& failure) const { return Answer(failure, NetAction::TlsSend, kWsaConnReset); }
    // The code with which Unread reports TUnread::Ended.
    int UnreadCode() const { return kind_ == TKind::ByServer ? 0 : kind_ == TKind::Socket ? code_ : kWsaConnAborted; }

private:
    enum class TKind { None, ByServer, Socket, Failed, ByClient };
    int Answer(TTlsFailure& failure, const char* action, int afterServer) const {
        if (kind_ == TKind::ByServer) return afterServer;
        if (kind_ == TKind::Socket) return code_;
        failure = TTlsFailure{action, kWsaConnAborted, "the TLS session has ended"};
        return kWsaConnAborted;
    }
    TKind kind_ = TKind::None;
    int code_ = 0;
};

// A TLS session. On Linux the library that holds the TLS code (OpenSSL) is a module of the
// broker, loaded by the first Connect, so a program that never asks for TLS never loads it; on
// Windows the session is the Windows TLS stack's (SChannel), linked in.
class TTlsSession {
public:
    // Runs the client handshake on link (the connected socket, or bytes in memory), which must
    // outlive the session;
    // serverName is the name or dotted address the broker connected to (sent as SNI when it is
    // a name). On failure returns nullptr and fills failure (also when the TLS module cannot be
    // loaded).
    static std::unique_ptr<TTlsSession> Connect(TByteLink& link, const std::string& serverName,
                                                const std::string& caFile, const TNetDeadline& deadline,
                                                TTlsFailure& failure);
    // Starts, on a thread of its own, what the first Connect for caFile would otherwise do
    // itself: loading the module, starting the library and making the client context. Returns
    // at once; a Connect in the meantime waits for it. Once per CA source and process; a failure
    // is not kept (Connect tries again and reports it).
    static void Prepare(const std::string& caFile);
    TTlsSession() = default;
    virtual ~TTlsSession() = default;
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // As TSocket::Receive: 0 or the code of the failure; received 0 means the server ended the
    // session or closed the connection. A failure of the TLS layer itself gives 10053 and fills
    // Failure(); after a socket failure Failure().Action is empty.
    virtual int Receive(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline) = 0;
    // As TSocket::SendAll, with Failure() as for Receive.
    virtual int SendAll(const char* data, size_t size, const TNetDeadline& deadline) = 0;
    const TTlsFailure& Failure() const { return failure_; }
    // As TSocket::Unread, for the session: application bytes that the library holds or that a
    // record on the socket brings (records without any, such as session tickets, are taken in
    // on the way), or the end of the session or of the connection. Never waits.
    virtual TSocket::TUnread Unread(int& code) = 0;
    // Sends the end of the session (close_notify) when the session is still sound; best effort,
    // never waits beyond deadline. The socket stays open for its owner.
    virtual void Close(const TNetDeadline& deadline) = 0;

    const std::string& Protocol() const { return protocol_; }  // "TLSv1.3", "TLSv1.2"
    const std::string& Cipher() const { return cipher_; }
    const std::string& PeerSubject() const { return subject_; }  // RFC 2253: "CN=localhost,O=..."

protected:
    // Filled by the library's session: the last failure of the TLS layer, and what the
    // handshake agreed on.
    TTlsFailure failure_;
    std::string protocol_, cipher_, subject_;
};

// The entry of the TLS module: TTlsSession::Connect in it.
using TTlsConnect = TTlsSession* (*)(TByteLink& link, const std::string& serverName, const std::string& caFile,
                                     const TNetDeadline& deadline, TTlsFailure& failure);
inline constexpr const char* kTlsConnectEntry = "orvel_tls_connect";
// Its entry that makes the client context for caFile ahead of the first connect.
using TTlsPrepare = void (*)(const std::string& caFile);
inline constexpr const char* kTlsPrepareEntry = "orvel_tls_prepare";

}  // namespace orvel

// Encryption of a single-connection session: a TLS client (OpenSSL, TLS 1.2 or later) over the
// transport's own connected socket. The socket stays in blocking use for everything else; the
// session never blocks in the library: every wait is a poll() under the caller's time limit.
// The certificate must chain to a trusted CA (the TLSCAFile PEM, else the system's store) and
// name the server the broker connects to (DNS name or IP address, in the subject alternative
// names only). The session raises nothing: a failure is described (action, code, the library's
// reason) for the transport to report as its broker error.
#pragma once
#include "WsockcSocket.h"

#include <memory>
#include <string>

struct bio_st;
struct ssl_st;
struct ssl_ctx_st;

// A socket under a TLS session, as the library's BIO: reads and writes never block (the owner
// waits with poll()) and never raise SIGPIPE.
struct TTlsSocketIo {
    int Fd = -1;
    int LastErrno = 0;  // of the last failed socket read or write
    bool Eof = false;   // the peer closed the connection
};
// A new BIO over io (which must outlive it); SSL_set_bio hands it to a session.
bio_st* NewTlsSocketBio(TTlsSocketIo& io);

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
// says why in Invalid.
TTlsSettings ReadTlsSettings();

// What failed: Action as the broker error names it ("TLS handshake", "TLS certificate",
// "TLS CA file", "TLS receive", "TLS send"), Code a socket-library code (10060 after the time
// limit) or 0, Reason the library's reason (empty: the name of Code is the reason).
struct TTlsFailure {
    std::string Action;
    int Code = 0;
    std::string Reason;
};

class TTlsSession {
public:
    // Runs the client handshake on fd, a connected socket; serverName is the name or dotted
    // address the broker connected to (sent as SNI when it is a name). On failure returns
    // nullptr and fills failure; fd is left open for its owner.
    static std::unique_ptr<TTlsSession> Connect(int fd, const std::string& serverName, const std::string& caFile,
                                                const TNetDeadline& limit, TTlsFailure& failure);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // As NetRecv: > 0 bytes read, 0 the server ended the session or closed the connection, -1
    // failure with the socket layer's last error set (10004 when the limit passed). A failure of
    // the TLS layer itself also fills Failure() (last error 10053: the connection is of no more
    // use); a socket failure leaves its Action empty.
    long Recv(char* buffer, size_t size, const TNetDeadline& limit);
    // As NetSendAll, with Failure() as for Recv.
    bool SendAll(const std::string& bytes, const TNetDeadline& limit);
    const TTlsFailure& Failure() const { return failure_; }
    // Sends the end of the session (close_notify) when the session is still sound; best effort,
    // never waits beyond limit. The socket stays open for its owner.
    void Close(const TNetDeadline& limit);

    int Socket() const { return fd_; }
    const std::string& Protocol() const { return protocol_; }   // "TLSv1.3", "TLSv1.2"
    const std::string& Cipher() const { return cipher_; }
    const std::string& PeerSubject() const { return subject_; } // RFC 2253, "CN=localhost,O=..."
    // "TLSv1.3, TLS_AES_256_GCM_SHA384, server certificate CN=localhost": for the trace and the
    // debug window.
    std::string Description() const;

private:
    TTlsSession() = default;
    enum class TStep { Done, Closed, Failed };
    // Runs op (a library call on ssl_) until it succeeds, waiting as the library asks; failures
    // are described in failure_ under action.
    template <class Op> TStep Drive(Op op, const TNetDeadline& limit, const char* action, int& result);
    void DescribeFailure(const char* action, int sslError);

    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    int fd_ = -1;
    TTlsSocketIo io_;
    bool broken_ = false;  // a fatal error happened: no more use of the session, no close_notify
    bool peerClosed_ = false;  // the failure described is the server closing the connection
    TTlsFailure failure_;
    std::string protocol_, cipher_, subject_;
};

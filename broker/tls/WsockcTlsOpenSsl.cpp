// The broker's TLS module: the TLS session over OpenSSL. The broker loads it when a connection
// asks for TLS and finds TTlsSession::Connect through orvel_tls_connect.
#include "WsockcTls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace orvel {

namespace {

class TOpenSslSession final : public TTlsSession {
public:
    static std::unique_ptr<TTlsSession> Connect(TByteLink& link, const std::string& serverName,
                                                const std::string& caFile, const TNetDeadline& deadline,
                                                TTlsFailure& failure);
    ~TOpenSslSession() override;

    int Receive(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline) override;
    int SendAll(const char* data, size_t size, const TNetDeadline& deadline) override;
    TSocket::TUnread Unread(int& code) override;
    void Close(const TNetDeadline& deadline) override;

    // The socket under the session as the library's BIO sees it.
    struct TIo {
        TByteLink* Link = nullptr;
        TNetDeadline Deadline;  // of the library call under way
        int Code = 0;           // of the last failed read or write of the socket
    };

private:
    TOpenSslSession() = default;
    // Runs op (a library call on ssl_) under deadline; 1 done, 0 the server ended the session,
    // -1 failed (failure_ tells, under action).
    template <class Op> int Run(Op op, const TNetDeadline& deadline, const char* action, int& result);

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    TIo io_;
    TTlsEnd end_;
};


bool IsIpAddress(const std::string& name) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// The reason of the library's most recent error ("wrong version number", "no such file", ...);
// the error queue is emptied.
std::string LibraryReason() {
    unsigned long last = 0;
    for (unsigned long e; (e = ERR_get_error()) != 0;) last = e;
    if (last == 0) return {};
    if (const char* reason = ERR_reason_error_string(last)) return reason;
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return text;
}

// ---- the library's reads and writes go to the socket, under the deadline of the call

TOpenSslSession::TIo* IoOf(BIO* bio) { return static_cast<TOpenSslSession::TIo*>(BIO_get_data(bio)); }

int IoWrite(BIO* bio, const char* data, int size) {
    TOpenSslSession::TIo* io = IoOf(bio);
    BIO_clear_retry_flags(bio);
    io->Code = io->Link->SendAll(data, static_cast<size_t>(size), io->Deadline);
    // A wait cut off by the deadline may be taken up again (the session stays sound).
    if (io->Code == kWsaCancelled || io->Code == kWsaTimedOut) BIO_set_retry_write(bio);
    return io->Code ? -1 : size;
}

int IoRead(BIO* bio, char* data, int size) {
    TOpenSslSession::TIo* io = IoOf(bio);
    BIO_clear_retry_flags(bio);
    size_t received = 0;
    io->Code = io->Link->Receive(data, static_cast<size_t>(size), received, io->Deadline);
    // A wait cut off by the deadline may be taken up again: the late reply of a call that
    // timed out is read on by the next call.
    if (io->Code == kWsaCancelled || io->Code == kWsaTimedOut) BIO_set_retry_read(bio);
    return io->Code ? -1 : static_cast<int>(received);
}

int IoPuts(BIO* bio, const char* text) { return IoWrite(bio, text, static_cast<int>(std::strlen(text))); }

long IoCtrl(BIO*, int cmd, long, void*) {
    // Writes go straight to the socket: a flush has nothing left to do.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int IoCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvel transport socket");
        if (m) {
            BIO_meth_set_write(m, IoWrite);
            BIO_meth_set_read(m, IoRead);
            BIO_meth_set_puts(m, IoPuts);
            BIO_meth_set_ctrl(m, IoCtrl);
            BIO_meth_set_create(m, IoCreate);
        }
        return m;
    }();
    return method;
}

TCertificateProblem CertificateProblem(long verify) {
    switch (verify) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TCertificateProblem::OtherName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TCertificateProblem::Expired;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return TCertificateProblem::Untrusted;
    default:
        return TCertificateProblem::Other;
    }
}

std::string SubjectOf(X509* cert) {
    if (!cert) return {};
    BIO* out = BIO_new(BIO_s_mem());
    if (!out) return {};
    X509_NAME_print_ex(out, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    std::string subject(data, static_cast<size_t>(n > 0 ? n : 0));
    BIO_free(out);
    return subject;
}

// ---- the client contexts: one per CA source, shared by every session of the process

// The folders of the machine's trust store: SSL_CERT_DIR when set, else the library's default
// folder (hashed names: the issuer is looked up by its name's hash, nothing else is read).
std::string SystemCertDirs() {
    const char* env = std::getenv(X509_get_default_cert_dir_env());
    return env && *env ? env : X509_get_default_cert_dir();
}

// Starts the library once for the process with only what a client needs: the legacy name table
// of all ciphers is not built (the library finds its ciphers through the default provider; the
// digests' table stays, since the certificate checks rate signature digests through it). The
// machine's OpenSSL configuration is read as usual: a site's stricter policy (protocol floor,
// ciphers, FIPS provider) holds for the broker too. The library does not clean up after itself
// when the process ends: a context may still be in the making on the thread that prepares it
// (TTlsSession::Prepare), and the process's end frees its memory anyway.
bool StartLibrary() {
    static const bool started = OPENSSL_init_ssl(OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    return started;
}

// A new context with everything but the CAs to trust.
SSL_CTX* NewClientContext() {
    if (!StartLibrary()) return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    // TLS 1.2 at least, and keys, groups and signatures of security level 2 (RSA and DH of
    // 2048 bits, 112-bit security): the floor of the Debian system's OpenSSL, for every build.
    // Only raised: a higher floor or level from the machine's configuration stays.
    const long minimum = SSL_CTX_get_min_proto_version(ctx);
    if (minimum == 0 || minimum < TLS1_2_VERSION) SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_get_security_level(ctx) < 2) SSL_CTX_set_security_level(ctx, 2);
    // The protocol ends every reply with its own end byte, so a connection closed without the
    // TLS end of session loses nothing unnoticed: it is "connection lost" as without TLS.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // A client context keeps no session of its own: it holds nothing of one connection.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return ctx;
}

// Trust in the machine's store: the issuer of a certificate is looked up by its name's hash in
// the hashed folders; no bundle is read.
bool LoadSystemStore(SSL_CTX* ctx, const std::string& dirs) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx), X509_LOOKUP_hash_dir());
    return lookup && X509_LOOKUP_add_dir(lookup, dirs.c_str(), X509_FILETYPE_PEM) == 1;
}

// The bytes of a CA file, or empty when it cannot be read or is larger than a CA file can sensibly
// be (then the context is made afresh each time).
std::string FileBytes(const std::string& file) {
    constexpr size_t kLimit = size_t(16) << 20;
    std::string bytes;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return bytes;
    char chunk[16384];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        if (bytes.size() + n > kLimit) {
            bytes.clear();
            break;
        }
        bytes.append(chunk, n);
    }
    std::fclose(f);
    return bytes;
}

// The contexts made so far, by CA source ("" the machine's store, else the CA file). A CA file
// is read again when its bytes have changed since, so an edited file is trusted as it now reads
// (comparing a small file is cheap beside reading its certificates); the machine's store is
// keyed by its folders.
class TContextCache {
public:
    // A reference to the context for caFile (the caller frees it), or nullptr and why.
    SSL_CTX* Get(const std::string& caFile, TTlsFailure& failure) {
        std::string stamp;
        if (caFile.empty()) {
            stamp = SystemCertDirs();
        } else {
            stamp = FileBytes(caFile);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        TEntry& entry = entries_[caFile];
        if (!entry.Ctx || stamp.empty() || entry.Stamp != stamp) {
            SSL_CTX* made = Make(caFile, failure);
            if (!made) return nullptr;  // a failure is not kept: the next connect tries again
            if (entry.Ctx) SSL_CTX_free(entry.Ctx);  // sessions under way hold their own reference
            entry = TEntry{stamp, made};
        }
        SSL_CTX_up_ref(entry.Ctx);
        return entry.Ctx;
    }

private:
    struct TEntry {
        std::string Stamp;
        SSL_CTX* Ctx = nullptr;
    };

    static SSL_CTX* Make(const std::string& caFile, TTlsFailure& failure) {
        SSL_CTX* ctx = NewClientContext();
        if (!ctx) {
            failure = TTlsFailure{NetAction::TlsHandshake, 0, LibraryReason()};
            return nullptr;
        }
        // A file that cannot be opened says so in the words of the Windows build, not in the
        // library's ("system lib").
        if (!caFile.empty()) {
            FILE* f = std::fopen(caFile.c_str(), "rb");
            if (!f) {
                failure = TTlsFailure{NetAction::TlsCAFile, 0, caFile + ": cannot be read"};
                SSL_CTX_free(ctx);
                return nullptr;
            }
            std::fclose(f);
        }
        const bool loaded = caFile.empty() ? LoadSystemStore(ctx, SystemCertDirs())
                                           : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) == 1;
        if (loaded) return ctx;
        const std::string why = LibraryReason();
        failure = TTlsFailure{NetAction::TlsCAFile, 0,
                              (caFile.empty() ? std::string("the system's CA store") : caFile) + ": " +
                                  (why.empty() ? std::string("cannot be read") : why)};
        SSL_CTX_free(ctx);
        return nullptr;
    }

    std::mutex mutex_;
    std::map<std::string, TEntry> entries_;
};

// A reference to the shared context for caFile, or nullptr and what failed.
SSL_CTX* SharedContext(const std::string& caFile, TTlsFailure& failure) {
    // Lives as long as the process; never destroyed, so no session outlives it.
    static TContextCache* const cache = new TContextCache;
    return cache->Get(caFile, failure);
}

// ---- the session

TOpenSslSession::~TOpenSslSession() {
    if (ssl_) SSL_free(ssl_);  // frees the BIO too
    if (ctx_) SSL_CTX_free(ctx_);
}

template <class Op> int TOpenSslSession::Run(Op op, const TNetDeadline& deadline, const char* action, int& result) {
    ERR_clear_error();
    io_.Deadline = deadline;
    io_.Code = 0;
    result = op();
    if (result > 0) return 1;
    const int e = SSL_get_error(ssl_, result);
    const std::string reason = LibraryReason();
    failure_ = TTlsFailure{};
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        // The deadline passed while the library waited for the socket.
        failure_.Code = io_.Code ? io_.Code : kWsaCancelled;
        return -1;
    }
    // The end of the session, or the connection closed under it without a reason.
    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && reason.empty() && io_.Code == 0)) {
        end_.SetByServer();
        return 0;
    }
    if (io_.Code != 0) {
        // The socket failed under the library (reset, not connected, ...): the socket's error,
        // also for every later use.
        failure_.Code = io_.Code;
        end_.SetSocket(io_.Code);
        return -1;
    }
    end_.SetFailed();
    failure_.Action = action;
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK && e == SSL_ERROR_SSL) {
        // The certificate was refused: an untrusted CA, another name, expired, ...
        failure_.Action = NetAction::TlsCertificate;
        failure_.Certificate = CertificateProblem(verify);
        failure_.Reason = (reason.empty() ? std::string("certificate verify failed") : reason) + ": " +
                          X509_verify_cert_error_string(verify);
    } else {
        failure_.Reason = reason.empty() ? "error " + std::to_string(e) + " of the TLS library" : reason;
    }
    return -1;
}

std::unique_ptr<TTlsSession> TOpenSslSession::Connect(TByteLink& link, const std::string& serverName,
                                                      const std::string& caFile, const TNetDeadline& deadline,
                                                      TTlsFailure& failure) {
    std::unique_ptr<TOpenSslSession> s(new TOpenSslSession);
    s->io_.Link = &link;
    ERR_clear_error();
    auto fail = [&failure](const char* action, std::string reason) {
        failure = TTlsFailure{action, 0, std::move(reason)};
        return nullptr;
    };

    s->ctx_ = SharedContext(caFile, failure);
    if (!s->ctx_) return nullptr;

    s->ssl_ = SSL_new(s->ctx_);
    BIO* bio = s->ssl_ && SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
    if (!bio) return fail(NetAction::TlsHandshake, LibraryReason());
    BIO_set_data(bio, &s->io_);
    SSL_set_bio(s->ssl_, bio, bio);

    // The name must be in the certificate's subject alternative names; the subject's common
    // name is never taken instead.
    X509_VERIFY_PARAM* param = SSL_get0_param(s->ssl_);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    bool named;
    if (IsIpAddress(serverName)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) == 1;
    } else {
        named = !serverName.empty() && X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size()) == 1;
        if (named) SSL_set_tlsext_host_name(s->ssl_, serverName.c_str());
    }
    if (!named) return fail(NetAction::TlsHandshake, "the server name \"" + serverName + "\" cannot be checked");

    int rc = 0;
    SSL* ssl = s->ssl_;
    const int step = s->Run([ssl] { return SSL_connect(ssl); }, deadline, NetAction::TlsHandshake, rc);
    if (step != 1) {
        failure = s->failure_;
        if (failure.Action.empty()) {
            failure.Action = NetAction::TlsHandshake;
            if (failure.Code == kWsaCancelled) failure.Code = kWsaTimedOut;  // the limit passed
        }
        if (step == 0) failure = TTlsFailure{NetAction::TlsHandshake, 0, "the server closed the connection"};
        return nullptr;
    }
    s->protocol_ = SSL_get_version(s->ssl_);
    s->cipher_ = SSL_get_cipher_name(s->ssl_);
    X509* peer = SSL_get1_peer_certificate(s->ssl_);
    s->subject_ = SubjectOf(peer);
    X509_free(peer);
    return s;
}

int TOpenSslSession::Receive(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline) {
    received = 0;
    failure_ = TTlsFailure{};
    // After its end the session answers as a plain socket would after the same end.
    if (!end_.Open()) return end_.ReceiveAnswer(failure_);
    int n = 0;
    SSL* ssl = ssl_;
    const int want = static_cast<int>(std::min<size_t>(size, 1 << 30));
    const int step =
        Run([ssl, buffer, want] { return SSL_read(ssl, buffer, want); }, deadline, NetAction::TlsReceive, n);
    if (step == 1) received = static_cast<size_t>(n);
    if (step >= 0) return 0;
    if (failure_.Action.empty()) return failure_.Code;
    failure_.Code = kWsaConnAborted;
    return kWsaConnAborted;
}

int TOpenSslSession::SendAll(const char* data, size_t size, const TNetDeadline& deadline) {
    failure_ = TTlsFailure{};
    if (!end_.Open()) return end_.SendAnswer(failure_);
    SSL* ssl = ssl_;
    while (size > 0) {
        const int piece = static_cast<int>(std::min<size_t>(size, 1 << 20));
        int n = 0;
        const int step =
            Run([ssl, data, piece] { return SSL_write(ssl, data, piece); }, deadline, NetAction::TlsSend, n);
        if (step == 0) return kWsaConnReset;  // the server ended the session: nothing more goes out
        if (step < 0) {
            if (failure_.Action.empty()) return failure_.Code;
            failure_.Code = kWsaConnAborted;
            return kWsaConnAborted;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

TSocket::TUnread TOpenSslSession::Unread(int& code) {
    code = 0;
    if (!end_.Open()) {
        code = end_.UnreadCode();
        return TSocket::TUnread::Ended;
    }
    if (SSL_pending(ssl_) > 0) return TSocket::TUnread::Bytes;
    const TSocket::TUnread below = io_.Link->Unread(code);
    if (below == TSocket::TUnread::Nothing && !SSL_has_pending(ssl_)) return below;
    // Whether what came carries application bytes shows once the library has read it: a peek
    // with a deadline that has passed reads what is there and waits for nothing.
    char c = 0;
    int n = 0;
    SSL* ssl = ssl_;
    const int step = Run([ssl, &c] { return SSL_peek(ssl, &c, 1); }, TNetDeadline::In(0), NetAction::TlsReceive, n);
    if (step == 1) return TSocket::TUnread::Bytes;
    if (step == 0) return TSocket::TUnread::Ended;
    if (failure_.Action.empty() && failure_.Code == kWsaCancelled) {
        failure_ = TTlsFailure{};
        return below == TSocket::TUnread::Ended ? below : TSocket::TUnread::Nothing;
    }
    code = failure_.Action.empty() ? failure_.Code : kWsaConnAborted;
    return TSocket::TUnread::Ended;
}

void TOpenSslSession::Close(const TNetDeadline& deadline) {
    if (!ssl_ || !end_.Open()) return;
    end_.SetByClient();
    int rc = 0;
    SSL* ssl = ssl_;
    // One close_notify; the server's answer is not waited for.
    Run([ssl] { return SSL_shutdown(ssl) >= 0 ? 1 : -1; }, deadline, NetAction::TlsClose, rc);
}

} // namespace

}  // namespace orvel

extern "C" __attribute__((visibility("default"))) orvel::TTlsSession* orvel_tls_connect(
    orvel::TByteLink& link, const std::string& serverName, const std::string& caFile,
    const orvel::TNetDeadline& deadline, orvel::TTlsFailure& failure) {
    return orvel::TOpenSslSession::Connect(link, serverName, caFile, deadline, failure).release();
}

extern "C" __attribute__((visibility("default"))) void orvel_tls_prepare(const std::string& caFile) {
    orvel::TTlsFailure ignored;  // the connect that needs the context reports why it is missing
    if (SSL_CTX* ctx = orvel::SharedContext(caFile, ignored)) SSL_CTX_free(ctx);
}

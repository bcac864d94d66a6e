#include "WsockcTls.h"

#include "Pzkut1.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

const char* const BrokerKey = "Software\\Orvel\\Broker";

std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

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
    const char* reason = ERR_reason_error_string(last);
    if (reason) return reason;
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return text;
}

// ---- the socket hooks: never block, the session waits with poll() under its limit

TTlsSocketIo* IoOf(BIO* bio) { return static_cast<TTlsSocketIo*>(BIO_get_data(bio)); }

int IoWrite(BIO* bio, const char* data, int size) {
    TTlsSocketIo* io = IoOf(bio);
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(io->Fd, data, static_cast<size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        BIO_set_retry_write(bio);
    } else {
        io->LastErrno = errno;
    }
    return -1;
}

int IoRead(BIO* bio, char* data, int size) {
    TTlsSocketIo* io = IoOf(bio);
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(io->Fd, data, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        io->Eof = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        BIO_set_retry_read(bio);
    } else {
        io->LastErrno = errno;
    }
    return -1;
}

int IoPuts(BIO* bio, const char* text) { return IoWrite(bio, text, static_cast<int>(std::char_traits<char>::length(text))); }

long IoCtrl(BIO*, int cmd, long, void*) {
    // Writes go straight to the socket: a flush has nothing to do.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int IoCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketHooks() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvel transport socket");
        BIO_meth_set_write(m, IoWrite);
        BIO_meth_set_read(m, IoRead);
        BIO_meth_set_puts(m, IoPuts);
        BIO_meth_set_ctrl(m, IoCtrl);
        BIO_meth_set_create(m, IoCreate);
        return m;
    }();
    return method;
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

} // namespace

bio_st* NewTlsSocketBio(TTlsSocketIo& io) {
    BIO* bio = BIO_new(SocketHooks());
    if (bio) BIO_set_data(bio, &io);
    return bio;
}

bool ParseTlsMode(const std::string& text, bool& required, std::string& why) {
    const std::string mode = Lower(Trimmed(text));
    if (mode.empty() || mode == "off") {
        required = false;
        return true;
    }
    if (mode == "required") {
        required = true;
        return true;
    }
    why = "the setting TLS must be \"off\" or \"required\", not \"" + text + "\"";
    return false;
}

TTlsSettings ReadTlsSettings() {
    TTlsSettings s;
    if (!ParseTlsMode(ReadRegData(HKLM, BrokerKey, "TLS"), s.Required, s.Invalid)) s.Required = true;
    s.CAFile = Trimmed(ReadRegData(HKLM, BrokerKey, "TLSCAFile"));
    return s;
}

// ---- the session

TTlsSession::~TTlsSession() {
    if (ssl_) SSL_free(ssl_);  // frees the BIO too
    if (ctx_) SSL_CTX_free(ctx_);
}

void TTlsSession::DescribeFailure(const char* action, int sslError) {
    failure_ = TTlsFailure{action, 0, {}};
    peerClosed_ = false;
    const long verify = ssl_ ? SSL_get_verify_result(ssl_) : X509_V_OK;
    std::string reason = LibraryReason();
    if (verify != X509_V_OK && sslError == SSL_ERROR_SSL) {
        // The certificate was refused: untrusted, for another name, expired, ...
        failure_.Action = "TLS certificate";
        failure_.Reason = (reason.empty() ? std::string("certificate verify failed") : reason) + ": " +
                          X509_verify_cert_error_string(verify);
        return;
    }
    if (io_.LastErrno != 0) {
        failure_.Code = WsaCodeFromErrno(io_.LastErrno);
        return;  // the reason is the name of the socket error
    }
    if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_ZERO_RETURN || (io_.Eof && reason.empty())) {
        peerClosed_ = true;
        failure_.Reason = "the server closed the connection";
        return;
    }
    failure_.Reason = reason.empty() ? "error " + std::to_string(sslError) + " of the TLS library" : reason;
}

template <class Op>
TTlsSession::TStep TTlsSession::Drive(Op op, const TNetDeadline& limit, const char* action, int& result) {
    for (;;) {
        ERR_clear_error();
        io_.LastErrno = 0;
        result = op();
        if (result > 0) return TStep::Done;
        const int e = SSL_get_error(ssl_, result);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (NetWait(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, limit)) continue;
            // The limit passed (last error 10004) or poll() failed: the socket layer's error.
            failure_ = TTlsFailure{};
            return TStep::Failed;
        }
        if (e == SSL_ERROR_ZERO_RETURN) return TStep::Closed;
        broken_ = true;
        DescribeFailure(action, e);
        return TStep::Failed;
    }
}

std::unique_ptr<TTlsSession> TTlsSession::Connect(int fd, const std::string& serverName, const std::string& caFile,
                                                  const TNetDeadline& limit, TTlsFailure& failure) {
    std::unique_ptr<TTlsSession> s(new TTlsSession);
    s->fd_ = fd;
    s->io_.Fd = fd;
    ERR_clear_error();

    s->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!s->ctx_) {
        failure = TTlsFailure{"TLS handshake", 0, LibraryReason()};
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(s->ctx_, TLS1_2_VERSION);
    // The protocol ends every reply with its own end byte, so a connection closed without the
    // TLS end of session loses nothing unnoticed: it is "connection lost" as without TLS.
    SSL_CTX_set_options(s->ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_verify(s->ctx_, SSL_VERIFY_PEER, nullptr);
    const bool loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(s->ctx_) == 1
                                       : SSL_CTX_load_verify_locations(s->ctx_, caFile.c_str(), nullptr) == 1;
    if (!loaded) {
        const std::string reason = LibraryReason();
        failure = TTlsFailure{"TLS CA file", 0,
                              (caFile.empty() ? std::string("the system's CA store") : caFile) + ": " +
                                  (reason.empty() ? std::string("cannot be read") : reason)};
        return nullptr;
    }

    s->ssl_ = SSL_new(s->ctx_);
    BIO* bio = s->ssl_ ? NewTlsSocketBio(s->io_) : nullptr;
    if (!bio) {
        failure = TTlsFailure{"TLS handshake", 0, LibraryReason()};
        return nullptr;
    }
    SSL_set_bio(s->ssl_, bio, bio);

    // The name in the certificate's subject alternative names; the subject's common name is
    // never taken instead.
    X509_VERIFY_PARAM* param = SSL_get0_param(s->ssl_);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    bool named;
    if (IsIpAddress(serverName)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) == 1;
    } else {
        named = !serverName.empty() && X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size()) == 1;
        if (named) SSL_set_tlsext_host_name(s->ssl_, serverName.c_str());
    }
    if (!named) {
        failure = TTlsFailure{"TLS handshake", 0, "the server name \"" + serverName + "\" cannot be checked"};
        return nullptr;
    }

    int rc = 0;
    SSL* ssl = s->ssl_;
    if (s->Drive([ssl] { return SSL_connect(ssl); }, limit, "TLS handshake", rc) != TStep::Done) {
        failure = s->failure_;
        if (failure.Action.empty()) {
            // The socket layer's failure: the limit passed, or the wait failed.
            failure.Action = "TLS handshake";
            failure.Code = limit.Passed() ? 10060 : WSAGetLastError();
        }
        return nullptr;
    }
    s->protocol_ = SSL_get_version(s->ssl_);
    s->cipher_ = SSL_get_cipher_name(s->ssl_);
    X509* peer = SSL_get1_peer_certificate(s->ssl_);
    s->subject_ = SubjectOf(peer);
    X509_free(peer);
    return s;
}

long TTlsSession::Recv(char* buffer, size_t size, const TNetDeadline& limit) {
    failure_ = TTlsFailure{};
    if (broken_) {
        failure_ = TTlsFailure{"TLS receive", 10053, "the TLS session failed before"};
        WSASetLastError(10053);
        return -1;
    }
    if (limit.Passed()) {
        WSASetLastError(10004);
        return -1;
    }
    const int want = static_cast<int>(std::min<size_t>(size, 1 << 30));
    int n = 0;
    SSL* ssl = ssl_;
    switch (Drive([ssl, buffer, want] { return SSL_read(ssl, buffer, want); }, limit, "TLS receive", n)) {
    case TStep::Done: return n;
    case TStep::Closed: WSASetLastError(0); return 0;
    case TStep::Failed: break;
    }
    if (failure_.Action.empty()) return -1;  // the socket layer's error is the last error already
    if (failure_.Code != 0) {
        // A socket error under the session: reported as the socket's error.
        WSASetLastError(failure_.Code);
        failure_ = TTlsFailure{};
        return -1;
    }
    if (peerClosed_) {
        WSASetLastError(0);
        failure_ = TTlsFailure{};
        return 0;
    }
    failure_.Code = 10053;
    WSASetLastError(10053);
    return -1;
}

bool TTlsSession::SendAll(const std::string& bytes, const TNetDeadline& limit) {
    failure_ = TTlsFailure{};
    if (broken_) {
        failure_ = TTlsFailure{"TLS send", 10053, "the TLS session failed before"};
        WSASetLastError(10053);
        return false;
    }
    size_t done = 0;
    SSL* ssl = ssl_;
    while (done < bytes.size()) {
        if (limit.Passed()) {
            WSASetLastError(10004);
            return false;
        }
        const char* data = bytes.data() + done;
        const int piece = static_cast<int>(std::min<size_t>(bytes.size() - done, 1 << 20));
        int n = 0;
        const TStep step = Drive([ssl, data, piece] { return SSL_write(ssl, data, piece); }, limit, "TLS send", n);
        if (step == TStep::Done) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (step == TStep::Closed) {
            WSASetLastError(10054);  // the server ended the session: nothing more can be sent
            return false;
        }
        if (failure_.Action.empty()) return false;
        if (failure_.Code != 0 || peerClosed_) {
            WSASetLastError(failure_.Code != 0 ? failure_.Code : 10054);
            failure_ = TTlsFailure{};
            return false;
        }
        failure_.Code = 10053;
        WSASetLastError(10053);
        return false;
    }
    return true;
}

void TTlsSession::Close(const TNetDeadline& limit) {
    if (!ssl_ || broken_) return;
    broken_ = true;  // no more use after the end of the session
    int rc = 0;
    SSL* ssl = ssl_;
    const int kept = WSAGetLastError();
    // One close_notify; the server's answer is not waited for.
    Drive([ssl] { return SSL_shutdown(ssl) >= 0 ? 1 : -1; }, limit, "TLS close", rc);
    WSASetLastError(kept);
}

std::string TTlsSession::Description() const {
    return protocol_ + ", " + cipher_ + ", server certificate " + subject_;
}

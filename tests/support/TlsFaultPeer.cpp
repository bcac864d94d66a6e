#include "TlsFaultPeer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;  // every wait of the peer ends here at the latest

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kWaitMs) == 1;
}

bool SendAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// What the library wrote into its memory.
std::string Written(BIO* out) {
    std::string bytes;
    char buffer[16384];
    for (int n; (n = BIO_read(out, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

// Moves one read of the socket into the library's memory; false when the client closed.
bool Feed(int fd, BIO* in) {
    if (!Readable(fd)) return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    BIO_write(in, buffer, static_cast<int>(n));
    return true;
}

std::string Reply(const std::string& data) {
    std::string r = {'\0', '\0'};
    return r + data + '\x04';
}

} // namespace

TlsFaultPeer::TlsFaultPeer(const std::string& certFile, const std::string& keyFile, TFault fault)
    : cert_(certFile), key_(keyFile), fault_(fault) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(listenFd_, 1) == 0 &&
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

TlsFaultPeer::~TlsFaultPeer() {
    ::shutdown(listenFd_, SHUT_RDWR);  // ends a wait for a client that never came
    thread_.join();
    ::close(listenFd_);
}

void TlsFaultPeer::Serve() {
    if (!Readable(listenFd_)) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_num_tickets(ctx, 0);  // nothing but the handshake and the replies goes out
    SSL* ssl = nullptr;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    auto flush = [&] { return SendAll(fd, Written(out)); };
    // One request of the client, read whole (the client writes each request as one record).
    auto request = [&] {
        char buffer[4096];
        for (;;) {
            if (SSL_read(ssl, buffer, sizeof buffer) > 0) return true;
            if (SSL_get_error(ssl, -1) != SSL_ERROR_WANT_READ || !flush() || !Feed(fd, in)) return false;
        }
    };
    bool reset = false;
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) == 1 && (ssl = SSL_new(ctx)) != nullptr) {
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
        bool ready = false;
        for (;;) {
            const int rc = SSL_do_handshake(ssl);
            if (!flush()) break;
            if (rc == 1) {
                ready = true;
                break;
            }
            if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ || !Feed(fd, in)) break;
        }
        if (ready && request()) {
            ++requests_;
            const std::string accept = Reply("accept");
            SSL_write(ssl, accept.data(), static_cast<int>(accept.size()));
            flush();
        }
        if (ready && requests_ == 1 && request()) {
            ++requests_;
            const std::string reply = Reply("the reply of the call");
            if (fault_ == TFault::Alert) {
                // An application-data record the library cannot authenticate: it answers with its
                // fatal alert, which is what the client receives.
                const std::string forged = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, '\x5a');
                BIO_write(in, forged.data(), static_cast<int>(forged.size()));
                char buffer[64];
                SSL_read(ssl, buffer, sizeof buffer);
                flush();
            } else {
                SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                std::string record = Written(out);
                if (fault_ == TFault::BadRecord) {
                    record.back() = static_cast<char>(record.back() ^ 0x01);
                    SendAll(fd, record);
                } else {
                    SendAll(fd, record.substr(0, record.size() / 2));
                    reset = true;
                }
            }
        }
    }
    ERR_clear_error();
    if (ssl)
        SSL_free(ssl);  // frees both memory BIOs
    else {
        BIO_free(in);
        BIO_free(out);
    }
    SSL_CTX_free(ctx);
    if (reset) {
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
        // The client's next step (its closing request, or the end of the connection) is waited
        // for, so that the fault alone ends the call.
        char buffer[4096];
        while (Readable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::close(fd);
}

// The least a TLS connect costs on this machine: a program that does only what any OpenSSL
// client must (start the library, make a client context that trusts the machine's hashed
// certificate folder, connect, run the handshake with the certificate and name checks, end the
// session) against the server given by port on 127.0.0.1. Exit status 0 when the handshake and
// the checks passed. Beside an empty program, it shows what TLS itself adds to a process's life.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int port = std::atoi(argv[1]);
    if (port < 1 || port > 65535) return 2;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return 1;
    const char* env = std::getenv(X509_get_default_cert_dir_env());
    X509_LOOKUP* lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx), X509_LOOKUP_hash_dir());
    if (!lookup || X509_LOOKUP_add_dir(lookup, env && *env ? env : X509_get_default_cert_dir(), X509_FILETYPE_PEM) != 1)
        return 1;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    SSL* ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1") != 1)
        return 1;
    const bool passed = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return passed ? 0 : 1;
}

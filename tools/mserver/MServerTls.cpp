/*
 * Puts TLS between the clients and the server's plain-text connection code. Open hands the serving
 * thread one end of a local socket pair and starts a relay thread that keeps the client's socket,
 * performs the handshake and then copies decrypted requests inwards and encrypted replies
 * outwards. The relays share the context built by the constructor and a wake pipe that ends their
 * waits. The library's socket calls do not block: when it wants to read or write, the relay polls
 * through TEnds, so that the end of the layer is noticed there too. The destructor wakes and joins
 * the relays before it frees what they share.
 */
#include "MServerTls.h"

#include "Exceptions.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvel;

namespace {

// The reason of the library's most recent error; the error queue is emptied.
std::string LibraryReason() {
    unsigned long last = 0;
    // The queue hands out its oldest entry first, so the last code taken is the most recent.
    for (unsigned long e; (e = ERR_get_error()) != 0;) last = e;
    if (last == 0) return "unknown reason";
    const char* reason = ERR_reason_error_string(last);
    // Not every code has a reason text; for one without, the library's general error line is used
    // instead.
    if (reason) return reason;
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return text;
}

// One relay's descriptors: outer carries TLS to the client, inner the plain bytes to the
// connection's serving; wake is readable once the layer ends.
struct TEnds {
    int outer, inner, wake;

    // Waits for outerEvents on outer (and readable inner when watchInner). Returns false when the
    // relay must end: the layer ends, the serving side closed, or the time ran out.
    bool Wait(short outerEvents, bool watchInner, int timeoutMs, bool& outerReady, bool& innerReady) const {
        for (;;) {
            // With no events asked for, poll() still reports a hang-up or error on inner. That is
            // how the end of the serving side is noticed even while its data is not wanted.
            pollfd p[3] = {{outer, outerEvents, 0}, {inner, static_cast<short>(watchInner ? POLLIN : 0), 0},
                           {wake, POLLIN, 0}};
            const int n = ::poll(p, 3, timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || p[2].revents) return false;
            // Without watchInner only a hang-up of the serving side counts (it has ended).
            if (!watchInner && (p[1].revents & (POLLHUP | POLLERR))) return false;
            // A hang-up or error on the client's socket counts as ready too, so the next library
            // call runs into it and reports it.
            outerReady = p[0].revents != 0;
            innerReady = watchInner && p[1].revents != 0;
            if (outerReady || innerReady) return true;
        }
    }
    bool WaitOuter(short events, int timeoutMs = -1) const {
        bool o = false, i = false;
        return Wait(events, false, timeoutMs, o, i);
    }
};

// Every byte to the serving side.
bool SendInner(const TEnds& ends, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(ends.inner, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The pair's buffer is full: wait until the serving side has read some, or until the
            // layer ends. A hang-up needs no test here, since the send after it fails and ends the
            // loop.
            pollfd p[2] = {{ends.inner, POLLOUT, 0}, {ends.wake, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
            if (p[1].revents) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Every byte to the client, encrypted.
bool SendOuter(SSL* ssl, const TEnds& ends, const char* data, size_t size) {
    while (size > 0) {
        // After a "want" result the library expects the same write again, so data and size must
        // stay unchanged until n is positive.
        const int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        const int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
            // The direction to wait for is the library's choice: a write may first need bytes from
            // the client.
            if (!ends.WaitOuter(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
            continue;
        }
        return false;
    }
    return true;
}

// The library's reads and writes on a client's socket: non-blocking (the relay waits with
// poll()), and a client that has gone never raises SIGPIPE.
int SocketWrite(BIO* bio, const char* data, int size) {
    // Flags left from an earlier call would make a real failure look like a wait.
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data,
                             static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    // With the retry flag set, SSL_get_error reports a "want" result and the relay polls; without
    // it, -1 is a broken connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
    return -1;
}

int SocketRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t n =
        ::recv(static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, static_cast<size_t>(size), MSG_DONTWAIT);
    // 0 is the end of the client's stream and sets no retry flag, so it is not taken for a wait.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
    return -1;
}

// The library flushes during the handshake and takes anything but a positive answer as a failure.
// Other commands are answered 0, as not supported.
long SocketCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* bio) {
    // The library refuses reads and writes on a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO* NewSocketBio(int fd) {
    // Made once, on first use, and shared by the relay threads; the language makes the
    // initialisation of a local static thread-safe.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvel-mserver socket");
        if (m) {
            BIO_meth_set_write(m, SocketWrite);
            BIO_meth_set_read(m, SocketRead);
            BIO_meth_set_ctrl(m, SocketCtrl);
            BIO_meth_set_create(m, SocketCreate);
        }
        return m;
    }();
    BIO* bio = method ? BIO_new(method) : nullptr;
    // The descriptor's number itself is stored in the data pointer. The BIO does not own the
    // socket, so freeing it leaves the socket open.
    if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return bio;
}

int RemainingMs(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Never negative, because poll() would take that as waiting without end. Fractions are cut
    // off: 0.6 ms left gives 0.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

TMTlsLayer::TMTlsLayer(const std::string& certFile, const std::string& keyFile) {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) throw Exception("TLS cannot be set up: " + LibraryReason());
    // The destructor does not run when the constructor throws, so the context is freed here. The
    // callers' LibraryReason() has been evaluated by then.
    auto fail = [this](const std::string& why) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
        throw Exception(why);
    };
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1)
        fail("The TLS certificate file " + certFile + " cannot be used: " + LibraryReason());
    if (SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        fail("The TLS key file " + keyFile + " cannot be used: " + LibraryReason());
    if (SSL_CTX_check_private_key(ctx_) != 1)
        fail("The TLS key file " + keyFile + " does not belong to the certificate " + certFile + ": " + LibraryReason());
    if (pipe2(wake_, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
}

TMTlsLayer::~TMTlsLayer() {
    const char x = 'x';
    // Nobody reads this byte, so the pipe stays readable and one write wakes every relay,
    // including one that starts its wait later.
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &x, 1);
    // The relays use the pipe and the context until they end, so both must outlive this join.
    Reap(true);
    ::close(wake_[0]);
    ::close(wake_[1]);
    SSL_CTX_free(ctx_);
}

std::string TMTlsLayer::CallbackRefusal() const {
    return "Callback connections are refused: this listener serves single-connection mode over TLS only, "
           "and the connection back would not be encrypted.";
}

void TMTlsLayer::Reap(bool all) {
    std::vector<std::unique_ptr<TRelay>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = relays_.begin(); it != relays_.end();) {
            // done is the last thing a relay's thread sets, so without all the join below takes
            // only a moment.
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = relays_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined after the lock is released, so that a slow relay does not hold up an Open on another
    // thread.
    for (auto& r : finished) r->thread.join();
}

int TMTlsLayer::Open(int fd, const std::string& peer, const std::function<void(const std::string&)>& log) {
    // Threads of ended connections are collected at each new connection, so they do not pile up
    // until the layer ends.
    Reap(false);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        // The connection cannot be served: it ends at once, as if the client had closed it.
        log("no TLS relay for " + peer + ": " + std::strerror(errno));
        ::shutdown(fd, SHUT_RDWR);
        return fd;
    }
    auto relay = std::make_unique<TRelay>();
    TRelay* r = relay.get();
    // Held until r->thread is assigned: a relay that ends at once could otherwise be reaped by
    // another Open before its thread is in place.
    std::lock_guard<std::mutex> lock(mutex_);
    relays_.push_back(std::move(relay));
    // peer and log are captured by value, since the relay can outlast the arguments of this call.
    // From here on it owns fd and pair[1] and closes both.
    r->thread = std::thread([this, r, fd, inner = pair[1], peer, log] {
        Relay(fd, inner, peer, log);
        r->done = true;
    });
    return pair[0];
}

void TMTlsLayer::Relay(int outer, int inner, const std::string& peer, const std::function<void(const std::string&)>& log) {
    const TEnds ends{outer, inner, wake_[0]};
    SSL* ssl = SSL_new(ctx_);
    bool sound = false;  // the session may be ended with close_notify
    BIO* bio = ssl ? NewSocketBio(outer) : nullptr;
    // The one BIO serves both directions and now belongs to ssl; SSL_free releases it.
    if (bio) SSL_set_bio(ssl, bio, bio);
    if (!bio) {
        log("TLS handshake from " + peer + " failed: " + LibraryReason());
    } else {
        // The handshake, within its time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(HandshakeTimeoutMs);
        for (;;) {
            // SSL_get_error also looks at this thread's error queue, where an old entry would
            // distort its answer.
            ERR_clear_error();
            const int rc = SSL_accept(ssl);
            if (rc == 1) {
                sound = true;
                log(std::string("TLS session with ") + peer + ": " + SSL_get_version(ssl) + ", " +
                    SSL_get_cipher_name(ssl));
                break;
            }
            const int e = SSL_get_error(ssl, rc);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                // Measured against a fixed end, so a client that sends its handshake in small
                // pieces gains no time.
                const int left = RemainingMs(end);
                if (left == 0) {
                    log("TLS handshake from " + peer + " failed: no handshake within " +
                        std::to_string(HandshakeTimeoutMs / 1000) + " s");
                    break;
                }
                if (ends.WaitOuter(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left)) continue;
                // Tells a timeout from an ended layer. With 12.6 ms left the poll waits 12 ms; the
                // remaining 0.6 ms counts as 0, so the timeout is still logged.
                if (RemainingMs(end) == 0) continue;  // reported above on the next round
                break;                                // the layer or the connection ended
            }
            log("TLS handshake from " + peer + " failed: " +
                (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN ? std::string("the client closed the connection")
                                                                      : LibraryReason()));
            break;
        }
    }

    // The bytes in both directions until either side ends.
    std::vector<char> buf(1 << 16);
    while (sound) {
        // Bytes the library has already decrypted do not make the socket readable, so polling
        // first could wait for data that is already here.
        bool outerReady = SSL_pending(ssl) > 0, innerReady = false;
        if (!outerReady && !ends.Wait(POLLIN, true, -1, outerReady, innerReady)) break;
        if (outerReady) {
            ERR_clear_error();
            const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
            if (n > 0) {
                if (!SendInner(ends, buf.data(), static_cast<size_t>(n))) break;
            } else {
                const int e = SSL_get_error(ssl, n);
                // The library must write before it can go on reading. On SSL_ERROR_WANT_READ, such
                // as after part of a record, the loop simply waits again.
                if (e == SSL_ERROR_WANT_WRITE) {
                    if (!ends.WaitOuter(POLLOUT)) break;
                } else if (e != SSL_ERROR_WANT_READ) {
                    if (e != SSL_ERROR_ZERO_RETURN) {
                        sound = false;
                        log("TLS session with " + peer + " failed: " +
                            (e == SSL_ERROR_SYSCALL ? std::string("the client closed the connection") : LibraryReason()));
                    }
                    break;
                }
            }
        }
        if (innerReady) {
            // A hang-up also sets innerReady, so what the serving side wrote before closing is
            // read before recv returns 0. A reply of 150000 bytes takes at least three rounds:
            // 65536, 65536 and 18928.
            const ssize_t n = ::recv(inner, buf.data(), buf.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) break;  // the serving side ended the connection
            if (!SendOuter(ssl, ends, buf.data(), static_cast<size_t>(n))) {
                sound = false;
                break;
            }
        }
    }
    // The library forbids a shutdown after a fatal error, which is why failed reads and writes
    // clear sound.
    if (sound) SSL_shutdown(ssl);  // one close_notify, not waited for
    SSL_free(ssl);
    ::close(outer);
    ::close(inner);
}

// A raw socket client for the simulated server's tests: builds request bytes by hand (its own
// small packers, not the broker's encoders) and reads replies with a deadline.
#pragma once
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace raw {

// A file of the source tree.
inline std::string SourcePath(const std::string& relative) { return std::string(ORVEL_SOURCE_DIR) + "/" + relative; }

inline std::string L3(const std::string& s) {  // three length digits, then s
    char d[8];
    snprintf(d, sizeof d, "%03zu", s.size());
    return d + s;
}
inline std::string L5(const std::string& s) {
    char d[8];
    snprintf(d, sizeof d, "%05zu", s.size());
    return d + s;
}
inline std::string B1(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }

// Single-connection requests.
inline std::string SingleConnect(const std::string& addr = "127.0.0.1", const std::string& host = "WS1") {
    return "[PZK]10304" + B1("TCPConnect") + "5" + "0" + L3(addr) + "f" + "0" + L3("0") + "f" + "0" + L3(host) + "f\x04";
}
inline std::string SingleBye() { return "[PZK]10304" + B1("#BYE#") + "\x04"; }
// items: already encoded parameter items ("0" + L3(v) + "f", ...).
inline std::string SingleCall(const std::string& name, const std::string& items, const std::string& version = "0") {
    return "[PZK]11302" + B1(version) + B1(name) + "5" + (items.empty() ? std::string("4f") : items) + "\x04";
}
inline std::string Lit(const std::string& v) { return '0' + L3(v) + 'f'; }

// Callback-format requests.
inline std::string CallbackConnect(const std::string& addr, int port, const std::string& host = "WS1") {
    const std::string x = "TCPconnect^" + addr + "^" + std::to_string(port) + "^" + host + "^";
    const std::string body = '|' + B1("1.108") + L5(x);
    char d[8];
    snprintf(d, sizeof d, "%05zu", body.size());
    return "{PZK}" + std::string(d) + body;
}
inline std::string CallbackBye() { return "{PZK}" + L5(L5("#BYE#")); }
// items: StrPack(type + value, 3) each; entries: what follows the packed call.
inline std::string CallbackCall(const std::string& name, const std::string& items, bool hasList,
                                const std::string& entries = "", const std::string& version = "0") {
    const std::string header = L3("PZK;;;;");
    const std::string call = L5((hasList ? "1" : "0") + name + "^" + L5(items));
    const std::string body = '|' + B1(version) + L5(header + call) + entries;
    char d[8];
    snprintf(d, sizeof d, "%05zu", body.size() % 100000);
    return "{PZK}" + std::string(d) + body;
}

struct Reply {
    bool complete = false;   // the byte 4 arrived
    bool closed = false;     // the server closed the connection
    std::string security, application, data, raw;
};

class Client {
public:
    Client() = default;
    explicit Client(int fd) : fd_(fd) {}
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

    // Opens the socket (so that no descriptor is needed later), without connecting it.
    bool Open(const std::string& source = "") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || source.empty()) return fd_ >= 0;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &sa.sin_addr);
        return bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    // Connects to 127.0.0.1:port, from the loopback address source when one is given.
    bool Connect(int port, const std::string& source = "") {
        if (fd_ < 0 && !Open(source)) return false;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int Fd() const { return fd_; }
    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads one reply (or what arrives until the server closes, or until timeoutMs).
    Reply Read(int timeoutMs = 5000) {
        Reply r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (ParseReply(pending_, r)) {
                pending_.erase(0, r.raw.size());
                return r;
            }
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) break;
            char buf[65536];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                r.closed = true;
                break;
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
        r.raw = pending_;
        pending_.clear();
        return r;
    }
    // True when the server closes the connection (after any bytes) within timeoutMs.
    bool ClosedByServer(int timeoutMs = 5000) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
    }

    static bool ParseReply(const std::string& b, Reply& r) {
        if (b.empty()) return false;
        const size_t l1 = static_cast<unsigned char>(b[0]);
        if (b.size() < 2 + l1) return false;
        const size_t l2 = static_cast<unsigned char>(b[1 + l1]);
        if (b.size() < 2 + l1 + l2) return false;
        const size_t end = b.find('\x04', 2 + l1 + l2);
        if (end == std::string::npos) return false;
        r.security = b.substr(1, l1);
        r.application = b.substr(2 + l1, l2);
        r.data = b.substr(2 + l1 + l2, end - (2 + l1 + l2));
        r.raw = b.substr(0, end + 1);
        r.complete = true;
        return true;
    }

private:
    int fd_ = -1;
    std::string pending_;
};

// A listening socket (on 127.0.0.1 unless another loopback address is given) for the callback
// handshake.
class Listener {
public:
    explicit Listener(const std::string& address = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        listen(fd_, 1);
    }
    ~Listener() { close(fd_); }
    int Port() const { return port_; }
    // The accepted connection, or a client without socket when none came within timeoutMs.
    Client Accept(int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return Client();
        return Client(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace raw

// The baseline responder of the socket benchmarks: it reads each request up to its end byte
// and writes one fixed reply, without looking at the request. The first request of each
// connection (the handshake) is answered "accept". One thread per connection.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Sends every byte; false when the connection fails.
inline bool BenchSendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

class TBaselineResponder {
public:
    explicit TBaselineResponder(std::string reply)
        : reply_(std::move(reply)), accept_(std::string(2, '\0') + "accept\x04") {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 8) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            std::perror("responder");
            std::exit(2);
        }
        port_ = ntohs(sa.sin_port);
        // The process ends with the benchmark; the threads are not joined.
        std::thread([this] { Accept(); }).detach();
    }
    int Port() const { return port_; }

private:
    void Accept() {
        for (;;) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            std::thread([this, fd] { Serve(fd); }).detach();
        }
    }
    void Serve(int fd) {
        std::vector<char> buffer(65536);
        bool first = true;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[static_cast<size_t>(i)] == '\x04') {
                    if (!BenchSendAll(fd, first ? accept_ : reply_)) {
                        ::close(fd);
                        return;
                    }
                    first = false;
                }
        }
        ::close(fd);
    }
    std::string reply_;
    std::string accept_;
    int listen_ = -1;
    int port_ = 0;
};

// A reply as the server writes it: two empty segments, the data, the end byte.
inline std::string BenchReply(const std::string& data) { return std::string(2, '\0') + data + '\x04'; }

// A plain connection to the responder, past its handshake.
inline int BenchConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    char reply[64];
    if (::send(fd, "hello\x04", 6, MSG_NOSIGNAL) != 6 || ::recv(fd, reply, sizeof reply, 0) <= 0) std::exit(2);
    return fd;
}

inline double BenchSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline double BenchMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

#include "RawAnswerListener.h"

#include "LoopbackSocket.h"

#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

RawAnswerListener::RawAnswerListener(std::string answer) : answer_(std::move(answer)) {
    if (::pipe(wakePipe_) != 0) throw std::runtime_error("pipe");
    listenFd_ = BindLoopback(port_);
    if (listenFd_ < 0 || ::listen(listenFd_, 8) != 0) throw std::runtime_error("listener socket");
    thread_ = std::thread([this] { Run(); });
}

RawAnswerListener::~RawAnswerListener() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakePipe_[1], &byte, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void RawAnswerListener::Run() {
    for (;;) {
        pollfd waits[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) continue;
        if (waits[1].revents) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The client's first bytes (up to 10 s, or until the test ends), then the answer.
        pollfd in[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        const int ready = ::poll(in, 2, 10000);
        if (ready > 0 && in[0].revents) {
            char buffer[4096];
            if (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                size_t sent = 0;
                while (sent < answer_.size()) {
                    const ssize_t n = ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
                ++answered_;
                // The end of the answer; what the client still sends is read, so that the
                // close resets nothing the client has not read yet.
                ::shutdown(fd, SHUT_WR);
                pollfd rest{fd, POLLIN, 0};
                while (::poll(&rest, 1, 2000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
            }
        }
        ::close(fd);
        if (ready > 0 && in[1].revents) return;
    }
}

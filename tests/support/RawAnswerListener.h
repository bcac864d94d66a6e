// A listener that is no broker listener: on an ephemeral loopback port, on its own thread, it
// answers every connection with the same bytes once the first bytes of the client arrived, and
// closes it. It stands for a web server, a TLS server that sends an alert, or any other service
// that a wrong port leads to.
#pragma once
#include <atomic>
#include <string>
#include <thread>

class RawAnswerListener {
public:
    explicit RawAnswerListener(std::string answer);
    ~RawAnswerListener();
    RawAnswerListener(const RawAnswerListener&) = delete;
    RawAnswerListener& operator=(const RawAnswerListener&) = delete;

    int Port() const { return port_; }
    // How many connections were answered.
    int Answered() const { return answered_; }

private:
    void Run();

    std::string answer_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> answered_{0};
    std::thread thread_;
};

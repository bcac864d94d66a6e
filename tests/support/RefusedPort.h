// A loopback port on which nothing listens, for as long as the object lives: a socket is bound
// to it and never listens, so a connect there is refused, and no other listener (of this test
// or of one running beside it) can take the port in the meantime. A port taken from a listener
// that was closed again is free for anybody.
#pragma once
#include <string>

class TRefusedPort {
public:
    TRefusedPort();
    ~TRefusedPort();
    TRefusedPort(const TRefusedPort&) = delete;
    TRefusedPort& operator=(const TRefusedPort&) = delete;

    int Port() const { return port_; }
    std::string Text() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Debian's stunnel4 as sites deploy it: a TLS terminator in front of a plain listener. It accepts
// TLS on an ephemeral loopback port and carries each client's bytes in clear to the backend.
#pragma once
#include <QProcess>
#include <QTemporaryDir>

#include <string>

class StunnelFront {
public:
    // Whether stunnel4 is installed (tests skip with a message when it is not).
    static bool Available();

    // Starts stunnel4 with the certificate chain and key (PEM) in front of 127.0.0.1:backendPort,
    // listening on an ephemeral port of acceptAddress ("127.0.0.1", "::1"), and waits until it
    // listens. Started() tells whether it did; Log() says why not.
    StunnelFront(int backendPort, const std::string& certFile, const std::string& keyFile,
                 const std::string& acceptAddress = "127.0.0.1");
    ~StunnelFront();
    StunnelFront(const StunnelFront&) = delete;
    StunnelFront& operator=(const StunnelFront&) = delete;

    bool Started() const { return port_ > 0; }
    int Port() const { return port_; }
    // Why it did not start, and stunnel's own log.
    std::string Log() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    std::string log_;  // why it did not start
};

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
    // listens. Started() tells whether it did; Log() says why not. protocols: the service's lines
    // that set what it agrees to (by default TLS 1.2 or later).
    StunnelFront(int backendPort, const std::string& certFile, const std::string& keyFile,
                 const std::string& acceptAddress = "127.0.0.1", const std::string& protocols = kModernProtocols);
    static constexpr const char* kModernProtocols = "sslVersionMin = TLSv1.2\n";
    // TLS 1.0 and 1.1 only, with the ciphers they have: a server that agrees to no protocol of
    // TLS 1.2 or later.
    static constexpr const char* kOldProtocols = "sslVersionMin = TLSv1\nsslVersionMax = TLSv1.1\n"
                                                 "ciphers = DEFAULT@SECLEVEL=0\n";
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

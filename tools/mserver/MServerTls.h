// TLS in front of the simulated server's connections (orvel-mserver --tls-cert FILE --tls-key
// FILE): every accepted connection must open with a TLS handshake (TLS 1.2 or later); its
// requests and replies then pass, decrypted, between the client and the connection's usual
// serving. Only single-connection mode can be served this way: the connection back of callback
// mode would bypass the encryption, so callback handshakes are refused with an M error.
#pragma once
#include "MServer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

class TMTlsLayer : public TMConnectionLayer {
public:
    // The server's certificate chain (PEM, the server's certificate first) and its private key
    // (PEM). Throws Exception naming the file and the library's reason when either is unusable
    // or they do not belong together.
    TMTlsLayer(const std::string& certFile, const std::string& keyFile);
    // Ends every relay and waits for it.
    ~TMTlsLayer() override;
    TMTlsLayer(const TMTlsLayer&) = delete;
    TMTlsLayer& operator=(const TMTlsLayer&) = delete;

    int Open(int fd, const std::string& peer, const std::function<void(const std::string&)>& log) override;
    std::string CallbackRefusal() const override;

    // The time a client has for its handshake.
    static constexpr int HandshakeTimeoutMs = 10000;

private:
    struct TRelay {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void Relay(int outer, int inner, const std::string& peer, const std::function<void(const std::string&)>& log);
    void Reap(bool all);

    ssl_ctx_st* ctx_ = nullptr;
    int wake_[2] = {-1, -1};  // written once when the layer ends
    std::mutex mutex_;
    std::vector<std::unique_ptr<TRelay>> relays_;
};

// A TLS server for one connection that misbehaves on cue, for the transport's TLS failures. It
// listens on an ephemeral loopback port, runs the handshake with the certificate given, answers
// the first request (the connect handshake) with "accept", and meets the second with its fault.
// Its TLS library writes into memory; the peer then sends those bytes as they are, or changed.
#pragma once
#include <atomic>
#include <string>
#include <thread>

class TlsFaultPeer {
public:
    enum class TFault {
        BadRecord,        // the reply's record with one byte of its authentication tag changed
        Alert,            // a fatal alert of the peer's TLS library (it met a record it cannot read)
        ResetMidRecord,   // the first half of the reply's record, then a reset
    };

    TlsFaultPeer(const std::string& certFile, const std::string& keyFile, TFault fault);
    ~TlsFaultPeer();
    TlsFaultPeer(const TlsFaultPeer&) = delete;
    TlsFaultPeer& operator=(const TlsFaultPeer&) = delete;

    int Port() const { return port_; }
    // The requests whose bytes the peer read whole ("accept" answered to the first).
    int Requests() const { return requests_; }

private:
    void Serve();

    std::string cert_, key_;
    TFault fault_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

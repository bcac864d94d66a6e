// The TLS session of a build without a TLS library (the Qt-free core, ORVEL_CORE_ONLY): a
// connection that asks for TLS fails before its first byte of the protocol with the broker error
// "TLS is not built in", so nothing goes out in clear that was meant to be encrypted. Every member
// of TTlsSession that WsockcTls.cpp defines has its stand-in here (the Windows build links it).
#include "WsockcTls.h"

namespace orvel {

namespace {
constexpr int kConnectionAborted = 10053;  // WSAECONNABORTED
}

std::unique_ptr<TTlsSession> TTlsSession::Connect(TSocket&, const std::string&, const std::string&,
                                                  const TNetDeadline&, TTlsFailure& failure) {
    failure = TTlsFailure{"TLS required", 0, "TLS is not built in"};
    return nullptr;
}

TTlsSession::~TTlsSession() = default;

// No session is ever made, so these are never reached; they fail as a session that is gone.
int TTlsSession::Receive(char*, size_t, size_t& received, const TNetDeadline&) {
    received = 0;
    return kConnectionAborted;
}

int TTlsSession::SendAll(const char*, size_t, const TNetDeadline&) { return kConnectionAborted; }

TSocket::TUnread TTlsSession::Unread(int& code) {
    code = kConnectionAborted;
    return TSocket::TUnread::Ended;
}

void TTlsSession::Close(const TNetDeadline&) {}

}  // namespace orvel

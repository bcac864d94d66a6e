// The TLS session of a build without a TLS library (the Qt-free core, ORVEL_CORE_ONLY): a
// connection that asks for TLS fails before its first byte of the protocol with the broker error
// "TLS is not built in", so nothing goes out in clear that was meant to be encrypted. It stands
// in for TTlsSession::Connect of WsockcTls.cpp in the core built here; the core built for
// Windows has the Windows TLS stack (tls/WsockcTlsSchannel.cpp).
#include "WsockcTls.h"

namespace orvel {

std::unique_ptr<TTlsSession> TTlsSession::Connect(TByteLink&, const std::string&, const std::string&,
                                                  const TNetDeadline&, TTlsFailure& failure) {
    failure = TTlsFailure{NetAction::TlsRequired, 0, "TLS is not built in"};
    return nullptr;
}

}  // namespace orvel

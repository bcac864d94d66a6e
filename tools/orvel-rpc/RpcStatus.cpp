#include "RpcStatus.h"

#include "TrpcbError.h"

namespace {

// One row: a broker error whose action is Action (nullptr: any) and whose code lies from
// CodeFrom to CodeTo has Status. The first row that matches decides.
struct TStatusRow {
    const char* Action;
    int CodeFrom;
    int CodeTo;
    RpcStatus Status;
};

constexpr int kAnyFrom = -2147483647 - 1;
constexpr int kAnyTo = 2147483647;

const TStatusRow kStatusRows[] = {
    // A wait cut off by its limit, in whatever step it was.
    {nullptr, 10060, 10060, kExitTimedOut},            // WSAETIMEDOUT
    {nullptr, 10004, 10004, kExitTimedOut},            // WSAEINTR: a cancelled wait
    {nullptr, 11001, 11004, kExitUnknownHost},         // WSAHOST_NOT_FOUND ... WSANO_DATA
    {"connect", 10061, 10061, kExitRefused},           // WSAECONNREFUSED
    {"connect", 10050, 10051, kExitRefused},           // WSAENETDOWN, WSAENETUNREACH
    {"connect", 10064, 10065, kExitRefused},           // WSAEHOSTDOWN, WSAEHOSTUNREACH
    {"TLS certificate", kAnyFrom, kAnyTo, kExitTlsCertificate},
    {"TLS CA file", kAnyFrom, kAnyTo, kExitTlsCertificate},
    {"TLS handshake", kAnyFrom, kAnyTo, kExitTlsHandshake},
    {"TLS send", kAnyFrom, kAnyTo, kExitTlsHandshake},
    {"TLS receive", kAnyFrom, kAnyTo, kExitTlsHandshake},
    {"TLS required", kAnyFrom, kAnyTo, kExitTlsHandshake},
    {"TLS port", kAnyFrom, kAnyTo, kExitTlsHandshake},  // a TLS port reached without TLS
    {nullptr, 20004, 20004, kExitSignonRefused},       // Sign-on was not completed.
    // The handshake was answered with something other than "accept": no broker's answer.
    {"NetCall", 20002, 20002, kExitOther},
    {nullptr, 20002, 20002, kExitServerError},         // the reply was the server's M error
    {nullptr, 20008, 20008, kExitServerError},         // the server could not read the request
    {nullptr, 20201, 20201, kExitServerError},         // the procedure is not in the context
    {"Error Returned", kAnyFrom, kAnyTo, kExitServerError},  // the server refused the call
};

} // namespace

RpcStatus StatusOfBrokerError(const std::string& action, int code) {
    for (const TStatusRow& row : kStatusRows) {
        if (row.Action && action != row.Action) continue;
        if (code < row.CodeFrom || code > row.CodeTo) continue;
        return row.Status;
    }
    return kExitOther;
}

RpcStatus StatusOf(const orvel::EBrokerError& e) { return StatusOfBrokerError(e.Action, e.Code); }

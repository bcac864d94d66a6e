#include "RpcStatus.h"

#include "TrpcbError.h"
#include "Wsockc.h"

namespace {

// One row: a broker error whose action is Action (nullptr: any) and whose code lies from
// CodeFrom to CodeTo has Status; Name is its short name (nullptr: the Windows Sockets name of
// the code, else the status's name) and Step the step it names (nullptr: the broker's action,
// else "call"). The first row that matches decides.
struct TStatusRow {
    const char* Action;
    int CodeFrom;
    int CodeTo;
    RpcStatus Status;
    const char* Name = nullptr;
    const char* Step = nullptr;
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
    {"TLS certificate", kAnyFrom, kAnyTo, kExitTlsCertificate, "TLS_CERTIFICATE"},
    {"TLS CA file", kAnyFrom, kAnyTo, kExitTlsCertificate, "TLS_CA_FILE"},
    {"TLS handshake", kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_HANDSHAKE"},
    {"TLS send", kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_SEND"},
    {"TLS receive", kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_RECEIVE"},
    {"TLS required", kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_REQUIRED"},
    {"TLS setting", kAnyFrom, kAnyTo, kExitOther, "TLS_SETTING"},
    // The machine's settings file exists but cannot be used: nothing connects.
    {"machine settings", kAnyFrom, kAnyTo, kExitOther, "MACHINE_SETTINGS"},
    {"user settings", kAnyFrom, kAnyTo, kExitOther, "USER_SETTINGS"},  // the user's file, left out
    {"TLS port", kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_PORT"},  // a TLS port reached without TLS
    {nullptr, 20004, 20004, kExitSignonRefused, "SIGNON_REFUSED", "sign-on"},  // Sign-on was not completed.
    // The handshake was answered with something other than "accept": no broker's answer.
    {"NetCall", 20002, 20002, kExitOther, "NOT_A_BROKER"},
    // The action of an M error is the server's text, not a step.
    {nullptr, 20002, 20002, kExitServerError, "M_ERROR", "call"},
    {nullptr, 20008, 20008, kExitServerError, "INCOMPLETE_READ", "call"},  // the server could not read the request
    {nullptr, 20201, 20201, kExitServerError, "NOT_IN_CONTEXT", "call"},   // the procedure is not in the context
    {"Error Returned", kAnyFrom, kAnyTo, kExitServerError, "SERVER_REFUSED", "call"},  // the server refused the call
    // The context in force before a lost connection, not granted again.
    {"PZK CREATE CONTEXT", kAnyFrom, kAnyTo, kExitContextRefused, nullptr, "context"},
    {"connection lost", 0, 0, kExitOther, "CONNECTION_LOST"},
};

} // namespace

const char* StatusName(RpcStatus status) {
    switch (status) {
    case kExitOk: return "OK";
    case kExitUsage: return "USAGE";
    case kExitUnknownHost: return "UNKNOWN_HOST";
    case kExitRefused: return "REFUSED";
    case kExitTimedOut: return "TIMED_OUT";
    case kExitTlsHandshake: return "TLS_HANDSHAKE";
    case kExitTlsCertificate: return "TLS_CERTIFICATE";
    case kExitSignonRefused: return "SIGNON_REFUSED";
    case kExitServerError: return "SERVER_ERROR";
    case kExitContextRefused: return "CONTEXT_REFUSED";
    case kExitOther: break;
    }
    return "FAILED";
}

TFailureKind KindOfBrokerError(const std::string& action, int code) {
    TStatusRow found{nullptr, 0, 0, kExitOther};
    for (const TStatusRow& row : kStatusRows) {
        if (row.Action && action != row.Action) continue;
        if (code < row.CodeFrom || code > row.CodeTo) continue;
        found = row;
        break;
    }
    TFailureKind kind;
    kind.Status = found.Status;
    const std::string socketName = code != 0 ? orvel::NetErrorMnemonic(code) : std::string();
    if (found.Name)
        kind.Mnemonic = found.Name;
    else if (socketName.rfind("WSA", 0) == 0)
        kind.Mnemonic = socketName;
    else
        kind.Mnemonic = StatusName(found.Status);
    kind.Step = found.Step ? found.Step : action.empty() ? "call" : action;
    return kind;
}

RpcStatus StatusOfBrokerError(const std::string& action, int code) { return KindOfBrokerError(action, code).Status; }

RpcStatus StatusOf(const orvel::EBrokerError& e) { return StatusOfBrokerError(e.Action, e.Code); }

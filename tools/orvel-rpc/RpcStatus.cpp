#include "RpcStatus.h"

#include "TrpcbError.h"
#include "WsockcErrors.h"

using namespace orvel;

namespace {

// One row: a broker error whose step is Step (nullptr: any) and whose code lies from CodeFrom
// to CodeTo has Status; Name is its short name (nullptr: the Windows Sockets name of the code,
// else the status's name) and Said the step it names (nullptr: the broker's action, else
// "call"). The first row that matches decides.
struct TStatusRow {
    const char* Step;
    int CodeFrom;
    int CodeTo;
    RpcStatus Status;
    const char* Name = nullptr;
    const char* Said = nullptr;
};

constexpr int kAnyFrom = -2147483647 - 1;
constexpr int kAnyTo = 2147483647;

const TStatusRow kStatusRows[] = {
    // A wait cut off by its limit, in whatever step it was.
    {nullptr, kWsaTimedOut, kWsaTimedOut, kExitTimedOut},
    {nullptr, kWsaCancelled, kWsaCancelled, kExitTimedOut},
    {nullptr, kWsaHostNotFound, kWsaNoData, kExitUnknownHost},
    {NetAction::Connect, kWsaConnRefused, kWsaConnRefused, kExitRefused},
    {NetAction::Connect, kWsaNetDown, kWsaNetUnreachable, kExitRefused},
    {NetAction::Connect, kWsaHostDown, kWsaHostUnreachable, kExitRefused},
    {NetAction::TlsCertificate, kAnyFrom, kAnyTo, kExitTlsCertificate, "TLS_CERTIFICATE"},
    {NetAction::TlsCAFile, kAnyFrom, kAnyTo, kExitTlsCertificate, "TLS_CA_FILE"},
    {NetAction::TlsHandshake, kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_HANDSHAKE"},
    {NetAction::TlsSend, kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_SEND"},
    {NetAction::TlsReceive, kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_RECEIVE"},
    {NetAction::TlsRequired, kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_REQUIRED"},
    {NetAction::TlsSetting, kAnyFrom, kAnyTo, kExitOther, "TLS_SETTING"},
    // The machine's settings file exists but cannot be used: nothing connects.
    {NetAction::MachineSettings, kAnyFrom, kAnyTo, kExitOther, "MACHINE_SETTINGS"},
    {NetAction::UserSettings, kAnyFrom, kAnyTo, kExitOther, "USER_SETTINGS"},  // the user's file, left out
    {NetAction::TlsPort, kAnyFrom, kAnyTo, kExitTlsHandshake, "TLS_PORT"},  // a TLS port reached without TLS
    {nullptr, kBrokerSignonNotCompleted, kBrokerSignonNotCompleted, kExitSignonRefused, "SIGNON_REFUSED", "sign-on"},
    // The handshake was answered with something other than "accept": no broker's answer.
    {NetAction::NetCall, kBrokerMError, kBrokerMError, kExitOther, "NOT_A_BROKER"},
    // The action of an M error is the server's text, not a step.
    {nullptr, kBrokerMError, kBrokerMError, kExitServerError, "M_ERROR", "call"},
    // The server could not read the request.
    {nullptr, kBrokerIncompleteReads, kBrokerIncompleteReads, kExitServerError, "INCOMPLETE_READ", "call"},
    // The procedure is not in the context.
    {nullptr, kBrokerNotInContext, kBrokerNotInContext, kExitServerError, "NOT_IN_CONTEXT", "call"},
    // The server refused the call.
    {NetAction::ErrorReturned, kAnyFrom, kAnyTo, kExitServerError, "SERVER_REFUSED", "call"},
    // The context in force before a lost connection, not granted again.
    {NetAction::CreateContext, kAnyFrom, kAnyTo, kExitContextRefused, nullptr, "context"},
    {NetAction::ConnectionLost, 0, 0, kExitOther, "CONNECTION_LOST"},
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

TFailureKind KindOfBrokerError(const std::string& step, int code, const std::string& action) {
    TStatusRow found{nullptr, 0, 0, kExitOther};
    for (const TStatusRow& row : kStatusRows) {
        if (row.Step && step != row.Step) continue;
        if (code < row.CodeFrom || code > row.CodeTo) continue;
        found = row;
        break;
    }
    TFailureKind kind;
    kind.Status = found.Status;
    if (found.Name)
        kind.Mnemonic = found.Name;
    else if (const char* socketName = SocketCodeName(code))
        kind.Mnemonic = socketName;
    else
        kind.Mnemonic = StatusName(found.Status);
    kind.Step = found.Said ? found.Said : action.empty() ? "call" : action;
    return kind;
}

TFailureKind KindOfBrokerError(const EBrokerError& e) { return KindOfBrokerError(e.Step, e.Code, e.Action); }

RpcStatus StatusOf(const EBrokerError& e) { return KindOfBrokerError(e).Status; }

// The exit statuses of orvel-rpc: one per kind of failure, so that a script tells an unknown
// host from a refused connection, a time-out, a TLS failure or a refused sign-on without reading
// the message. A broker error is sorted by its fields (action and code) in one table, which also
// gives the kind's short name and the step it names for --json.
#pragma once
#include <string>

namespace orvel {
class EBrokerError;
}

enum RpcStatus : int {
    kExitOk = 0,
    kExitOther = 1,           // any other failure (a codes file that cannot be used, a lost connection, ...)
    kExitUsage = 2,           // the command line is wrong
    kExitUnknownHost = 3,     // the server's name does not resolve
    kExitRefused = 4,         // nothing listens on the port, or no route leads to the server
    kExitTimedOut = 5,        // the server did not answer within the time limit
    kExitTlsHandshake = 6,    // TLS could not be agreed (also: a TLS port reached without TLS)
    kExitTlsCertificate = 7,  // the server's certificate was not accepted, or the CA file is unusable
    kExitSignonRefused = 8,   // the server did not sign the user on (also: no codes were given)
    kExitServerError = 9,     // the server answered the call with an error (M error, refusal)
    kExitContextRefused = 10, // the server did not grant the application context, or does not know it
};

// The short name of a kind of failure when nothing names it more closely ("REFUSED",
// "SIGNON_REFUSED", ...).
const char* StatusName(RpcStatus status);

// What a broker error is for a script: its exit status, its short name (the Windows Sockets
// name of its code, as "WSAECONNREFUSED", else the name of its kind, as "SIGNON_REFUSED",
// "TLS_PORT") and the step it names: the broker's action where that names one ("connect",
// "TLS handshake"), else the step of orvel-rpc it failed in ("sign-on", "call"). The error's
// step and code decide (EBrokerError::Step and Code), never the words of its action or message.
struct TFailureKind {
    RpcStatus Status = kExitOther;
    std::string Mnemonic;
    std::string Step;
};
// step and code: a broker error's Step and Code, or a failure's step as the broker names it
// (NetAction); action: what the failure says it was doing.
TFailureKind KindOfBrokerError(const std::string& step, int code, const std::string& action);
TFailureKind KindOfBrokerError(const orvel::EBrokerError& e);

// The status of a broker error.
RpcStatus StatusOf(const orvel::EBrokerError& e);

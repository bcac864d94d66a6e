// The transport trace for the site's IT staff: the logging category "orvel.transport", off unless
// switched on (QT_LOGGING_RULES="orvel.transport.debug=true"), with one line for each connect,
// each call and each failure of the broker component. It records host, port, mode, procedure
// names, counts, sizes and times only: never a parameter's value, a code (plain or encoded) or
// the content of a reply. With the category off nothing is measured or formatted.
#pragma once
#include <QLoggingCategory>
#include <chrono>
#include <string>

namespace orvel {

class EBrokerError;
class TParams;
class TPZKWinsock;

Q_DECLARE_LOGGING_CATEGORY(lcOrvelTransport)

inline bool TransportTraceOn() { return lcOrvelTransport().isDebugEnabled(); }

// One connect as the trace records it.
struct TConnectRecord {
    std::string Host;
    int Port = 0;
    // The server's address that the connection reached, when Host does not write it already
    // (a name, a bracketed address); empty for a failed connect.
    std::string Address;
    std::string Mode;      // "single connection" or "callback"
    std::string Fallback;  // the mode tried first and given up for Mode, empty when none
    double Milliseconds = 0;
    bool Failed = false;
    // The secure session of the connection (encryption, protocol version, the server's
    // certificate subject); empty for a plain connection.
    std::string Security;
};

// The record's line:
// "connect host=... port=... [address=...] mode=... [fallback=...] [security=...] ok|failed time=...ms".
std::string FormatConnectRecord(const TConnectRecord& record);

// A connect of the broker's transport, from just before NetworkConnect: Opened(handle) records
// it as soon as the transport connected (before the sign-on's calls); a connect left by an
// exception is recorded as failed when the trace goes out of scope.
class TConnectTrace {
public:
    TConnectTrace(const TPZKWinsock& transport, const std::string& host, int port)
        : FTransport(transport), FOn(TransportTraceOn()) {
        if (FOn) Begin(host, port);
    }
    ~TConnectTrace() {
        if (FOn) End(true);
    }
    TConnectTrace(const TConnectTrace&) = delete;
    TConnectTrace& operator=(const TConnectTrace&) = delete;
    // The transport's answer: a handle above 0 is an open connection.
    void Opened(int handle) {
        if (FOn) End(handle <= 0);
        FOn = false;
    }

private:
    void Begin(const std::string& host, int port);
    void End(bool failed) noexcept;

    const TPZKWinsock& FTransport;
    bool FOn;
    TConnectRecord FRecord;
    std::chrono::steady_clock::time_point FStart;
};

// A call of the broker, from just before the request goes out: Replied(size) records it with
// the reply's size; a call left by an exception is recorded as failed when the trace goes out
// of scope. The parameter sizes are taken when the trace starts (the call may clear them).
class TCallTrace {
public:
    TCallTrace(const std::string& procedure, const TParams& params) : FOn(TransportTraceOn()) {
        if (FOn) Begin(procedure, params);
    }
    ~TCallTrace() {
        if (FOn) End(nullptr);
    }
    TCallTrace(const TCallTrace&) = delete;
    TCallTrace& operator=(const TCallTrace&) = delete;
    void Replied(size_t replySize) {
        if (FOn) End(&replySize);
        FOn = false;
    }

private:
    void Begin(const std::string& procedure, const TParams& params);
    void End(const size_t* replySize) noexcept;

    bool FOn;
    std::string FLine;  // "call ... params=... sizes=..."
    std::chrono::steady_clock::time_point FStart;
};

// Records a failure with the broker error's action, code, mnemonic and text.
void TraceFailureRecord(const EBrokerError& e);
inline void TraceFailure(const EBrokerError& e) {
    if (TransportTraceOn()) TraceFailureRecord(e);
}

}  // namespace orvel

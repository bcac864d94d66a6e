#include "TransportTrace.h"

#include "TextEscape.h"
#include "TrpcbError.h"
#include "TrpcbParams.h"
#include "Wsockc.h"
#include "WsockcAddress.h"

#include <QString>
#include <algorithm>
#include <cmath>

namespace orvel {

// Off by default: debug (and info) lines only when the rules switch them on.
Q_LOGGING_CATEGORY(lcOrvelTransport, "orvel.transport", QtWarningMsg)

namespace {

// The sign-on procedures whose parameters are the codes (encoded): not even their sizes are
// recorded, since a size would tell a code's length.
bool CarriesCodes(const std::string& procedure) { return procedure == "KVY AV CODE" || procedure == "KVY CVC"; }

// Text between quotes on one line.
// (Appended, not "\"" + text: g++ 12 at -O3 warns falsely of an overlapping copy in that form.)
std::string Quoted(const std::string& text) {
    std::string q(1, '"');
    return q.append(EscapeText(text, TEscapeStyle::Quoted)).append(1, '"');
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// " time=1.25ms": milliseconds with two decimals.
std::string TimeText(double milliseconds) {
    const long long hundredths = std::llround(std::clamp(milliseconds, 0.0, 1e12) * 100);
    const std::string decimals = std::to_string(hundredths % 100);
    return " time=" + std::to_string(hundredths / 100) + "." + (decimals.size() < 2 ? "0" : "") + decimals + "ms";
}

// The bytes a parameter carries: its value, or for a list the subscripts and values of its
// entries (with their number).
std::string ParamSize(const TParamRecord* p) {
    if (!p) return "0";
    if (p->PType != list) return std::to_string(p->Value.size());
    const TMult& m = p->Mult();
    size_t bytes = 0;
    for (size_t i = 0; i < m.EntryCount(); ++i) bytes += m.SubscriptAt(i).size() + m.ValueAt(i).size();
    std::string size = "list(";
    size += std::to_string(m.EntryCount());
    size += ")=";
    return size + std::to_string(bytes);
}

void Emit(const std::string& line) { qCDebug(lcOrvelTransport).noquote() << QString::fromLatin1(line); }

} // namespace

std::string FormatConnectRecord(const TConnectRecord& r) {
    std::string line = "connect host=" + r.Host + " port=" + std::to_string(r.Port);
    if (!r.Address.empty()) line += " address=" + r.Address;
    line += " mode=" + Quoted(r.Mode);
    if (!r.Fallback.empty()) line += " fallback=" + Quoted("after " + r.Fallback + " failed");
    if (!r.Security.empty()) line += " security=" + Quoted(r.Security);
    return line + (r.Failed ? " failed" : " ok") + TimeText(r.Milliseconds);
}

void TConnectTrace::Begin(const std::string& host, int port) {
    FRecord.Host = host;
    FRecord.Port = port;
    FStart = std::chrono::steady_clock::now();
}

void TConnectTrace::End(bool failed) noexcept {
    try {
        FRecord.Milliseconds = MillisecondsSince(FStart);
        FRecord.Failed = failed;
        // The connect begins with a single connection unless only the callback is allowed,
        // and turns to the callback (the format "{PZK}") when the single one failed.
        const bool callback = FTransport.Mode() == TConnectionMode::Callback;
        FRecord.Mode = callback ? "callback" : "single connection";
        if (callback && !FTransport.Options().OldConnectionOnly) FRecord.Fallback = "single connection";
        if (!failed) {
            const std::string address = FTransport.ServerAddress().Text();
            if (address != BareServer(FRecord.Host)) FRecord.Address = address;
        }
        if (FTransport.TlsSession()) {
            std::string security = FTransport.EncryptionText();
            for (size_t at; (at = security.find("\r\n")) != std::string::npos;) security.replace(at, 2, ", ");
            FRecord.Security = security;
        }
        Emit(FormatConnectRecord(FRecord));
    } catch (...) {
        // The trace never changes how a connect ends.
    }
}

void TCallTrace::Begin(const std::string& procedure, const TParams& params) {
    FStart = std::chrono::steady_clock::now();
    try {
        const int count = params.GetCount();
        FLine = "call " + Quoted(procedure) + " params=" + std::to_string(count) + " sizes=";
        if (CarriesCodes(procedure)) {
            FLine += "(withheld)";
        } else {
            FLine += "[";
            for (int i = 0; i < count; ++i) {
                if (i) FLine += ',';
                FLine += ParamSize(params.Slot(i));
            }
            FLine += "]";
        }
    } catch (...) {
        // A list the request cannot carry either (too many slots): the call fails on its own.
        FLine = "call " + Quoted(procedure) + " params=(unreadable)";
    }
}

void TCallTrace::End(const size_t* replySize) noexcept {
    try {
        Emit(FLine + (replySize ? " reply=" + std::to_string(*replySize) : std::string(" failed")) +
             TimeText(MillisecondsSince(FStart)));
    } catch (...) {
        // The trace never changes how a call ends.
    }
}

void TraceFailureRecord(const EBrokerError& e) {
    try {
        Emit("failure action=" + Quoted(e.Action) + " code=" + std::to_string(e.Code) +
             " mnemonic=" + Quoted(e.Mnemonic) + " text=" + Quoted(e.Message));
    } catch (...) {
        // The failure is reported as it would be without the trace.
    }
}

}  // namespace orvel

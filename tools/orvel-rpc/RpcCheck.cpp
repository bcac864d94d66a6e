#include "RpcCheck.h"

#include "PortNumber.h"
#include "Pzkut1.h"
#include "Rpcconf1Servers.h"
#include "RpcBroker.h"
#include "RpcOutput.h"
#include "RpcStatus.h"
#include "Trpcb.h"
#include "Wsockc.h"

#include <ostream>

using namespace orvel;

namespace {

constexpr int kDefaultTimeOut = 30;  // seconds, as the broker's handshake

// One server to check and where it came from.
struct TTarget {
    std::string Server;
    int Port = 0;
    std::string From;
};

// The report: one line per step, "  step: ok|FAILED|skipped: detail", and the status of the
// first failure.
class TCheckReport {
public:
    explicit TCheckReport(std::ostream& out) : out_(out) {}

    void Heading(const std::string& text) { out_ << EscapeControls(text) << '\n'; }
    void Passed(const std::string& step, const std::string& detail) { Line(step, "ok", detail); }
    void Skipped(const std::string& step, const std::string& why) { Line(step, "skipped", why); }
    void Failed(const std::string& step, const std::string& detail, RpcStatus status) {
        Line(step, "FAILED", detail);
        ++failures_;
        if (status_ == kExitOk) status_ = status == kExitOk ? kExitOther : status;
    }
    int Failures() const { return failures_; }
    RpcStatus Status() const { return status_; }

private:
    void Line(const std::string& step, const char* verdict, const std::string& detail) {
        out_ << "  " << EscapeControls(step) << ": " << verdict << ": " << EscapeControls(detail) << '\n';
    }
    std::ostream& out_;
    int failures_ = 0;
    RpcStatus status_ = kExitOk;
};

std::string Where(const TTarget& t) { return t.Server + ":" + std::to_string(t.Port); }
std::string Seconds(int s) { return std::to_string(s) + " s"; }

// The servers the window programs would connect to: S and P, else the server list.
std::vector<TTarget> Targets(const RpcArgs& a, TCheckReport& report) {
    if (a.Server && a.Port) return {TTarget{*a.Server, *a.Port, "from -s and -p"}};
    if (a.Server || a.Port)
        report.Heading(std::string(a.Server ? "-s" : "-p") + " alone is not used: without both server and port the "
                       "window programs take the server list, and so does this check");
    const TServerList list = ReadServerList();
    for (const std::string& entry : list.LeftOut)
        report.Failed("server list entry \"" + entry + "\"",
                      "the window programs leave it out: its port is not a number from 1 to 65535; correct the "
                      "entry in " + ServersKey,
                      kExitOther);
    // Every entry of the list has a port number (the others are left out above).
    auto target = [](const std::string& entry, std::string from) {
        TTarget t{ServerEntryAddress(entry), 0, std::move(from)};
        ParsePortNumber(ServerEntryPort(entry), t.Port);
        return t;
    };
    std::vector<TTarget> targets;
    if (list.Entries.empty()) {
        report.Heading("The server list is empty: the window programs would add " + DefaultServerEntry +
                       " to the machine's list and use it (this check does not write it).");
        targets.push_back(target(DefaultServerEntry, "the default entry of an empty server list"));
        return targets;
    }
    const std::string of = " of " + std::to_string(list.Entries.size());
    for (size_t i = 0; i < list.Entries.size(); ++i)
        targets.push_back(target(list.Entries[i], "server list entry " + std::to_string(i + 1) + of));
    return targets;
}

std::string ConnectFailure(const TTarget& t, int code, int timeOut) {
    switch (code) {
    case 10061:
        return "refused: nothing listens on " + Where(t) + "; check the port, and that the broker listener runs";
    case kWsaTimedOut:
    case kWsaCancelled:
        return "no answer from " + Where(t) + " within " + Seconds(timeOut) +
               ": the server is down, or a firewall drops the connection";
    case 10050:
    case 10051:
    case 10064:
    case 10065:
        return "no route to " + Where(t) + " (" + NetErrorMnemonic(code) + "): check the network to the server";
    default:
        return "cannot connect to " + Where(t) + ": " + NetErrorMnemonic(code);
    }
}

std::string CertificateFailure(const TTlsFailure& f, const std::string& server, const TTlsSettings& tls) {
    switch (f.Certificate) {
    case TCertificateProblem::OtherName:
        return "certificate for another name: it does not name \"" + server + "\" (" + f.Reason +
               "); connect by a name the certificate holds, or have one issued for this name";
    case TCertificateProblem::Expired:
        return "the certificate is out of date (" + f.Reason + "): the server needs a new one";
    case TCertificateProblem::Untrusted:
        return "the certificate is not trusted (" + f.Reason + ") by " +
               (tls.CAFile.empty() ? std::string("the system's CA store") : "the CA file " + tls.CAFile) +
               ": set TLSCAFile to the site CA's certificate (or give --tls-ca FILE)";
    default:
        return "the certificate was refused: " + f.Reason;
    }
}

// The TLS handshake on the connected socket; true when it passed.
bool CheckTls(TSocket& socket, const std::string& server, const TTlsSettings& tls, int timeOut, TCheckReport& r) {
    const TNetDeadline limit = TNetDeadline::In(int64_t{timeOut} * 1000);
    TTlsFailure f;
    const std::unique_ptr<TTlsSession> session = TTlsSession::Connect(socket, server, tls.CAFile, limit, f);
    if (session) {
        r.Passed("TLS", session->Protocol() + " (" + session->Cipher() + "), certificate " + session->PeerSubject() +
                            ", verified: it chains to " +
                            (tls.CAFile.empty() ? std::string("the system's CA store") : "the CA file " + tls.CAFile) +
                            " and names " + server);
        session->Close(limit);
        return true;
    }
    std::string detail;
    if (f.Action == "TLS certificate")
        detail = CertificateFailure(f, server, tls);
    else if (f.Action == "TLS CA file")
        detail = "the CA file cannot be used: " + f.Reason + "; set TLSCAFile to a PEM file of the site CA";
    else if (f.Code == kWsaTimedOut || f.Code == kWsaCancelled)
        detail = "no TLS answer within " + Seconds(timeOut) + ": the port may serve no TLS";
    else
        detail = "the TLS handshake failed (" + (f.Reason.empty() ? NetErrorMnemonic(f.Code) : f.Reason) +
                 "): the port may serve no TLS (a plain broker listener needs TLS=off)";
    r.Failed("TLS", detail, StatusOfBrokerError(f.Action, f.Code));
    return false;
}

// What a failed handshake says, and the status it stands for.
struct THandshakeFailure {
    std::string Detail;
    RpcStatus Status;
};

THandshakeFailure HandshakeFailure(const EBrokerError& e, const std::string& reply, bool callback, int timeOut,
                                   const TTarget& t, const TTlsSettings& tls) {
    const RpcStatus status = StatusOf(e);
    if (e.Action == "TLS port") return {e.Mnemonic, status};
    // Bytes that are no broker's answer, whatever the transport made of them (the reply never
    // ended, or was no "accept").
    if (!reply.empty() && e.Code != kWsaTimedOut)
        return {"not a broker listener: the reply was \"" + reply + "\"" + (reply.size() >= 64 ? " ..." : ""), status};
    const bool endedWithoutAWord =
        e.Action.empty() || e.Action == "connection lost" || (e.Action == "recv" && e.Code == 10054);
    // Asked here only, where IT asks what the port is: a TLS server answers a TLS client's hello.
    std::string address;
    if (endedWithoutAWord && !tls.Required && NetResolve(t.Server, address, nullptr) == 0 &&
        ServerSpeaksTls(address, t.Port, t.Server, tls.CAFile, TNetDeadline::In(int64_t{timeOut} * 1000)))
        return {kTlsPortText, kExitTlsHandshake};
    if (endedWithoutAWord)
        return {callback ? std::string("the listener ended the connection without an answer")
                         : std::string("the listener ended the connection without an answer: it may take callback "
                                       "mode only (the window programs then fall back to it)"),
                status};
    if (e.Action == "accept")
        return {"the server did not connect back within " + Seconds(timeOut) +
                    ": a firewall may block connections from the server to this machine (single-connection mode "
                    "needs none)",
                status};
    if (e.Code == kWsaTimedOut) return {"no answer to the handshake within " + Seconds(timeOut), status};
    return {e.Action + ": " + e.Mnemonic, status};
}

// One handshake in one mode, on a connection of its own; true when the listener accepted it.
bool CheckHandshake(bool callback, const TTarget& t, const TTlsSettings& tls, int timeOut, TCheckReport& r) {
    const std::string step = callback ? "handshake, callback" : "handshake, single connection";
    TPZKWinsock transport;
    transport.Tls = tls;
    transport.OldConnectionOnly = callback;
    transport.IsBackwardsCompatible = false;
    try {
        const int handle = transport.NetworkConnect(false, t.Server, t.Port, timeOut);
        if (handle <= 0) {
            r.Failed(step, "the listener answered \"(connection lost)\": it turned the connection down", kExitOther);
            return false;
        }
        transport.NetworkDisconnect(handle);
    } catch (const EBrokerError& e) {
        const THandshakeFailure why = HandshakeFailure(e, transport.HandshakeReply(), callback, timeOut, t, tls);
        r.Failed(step, why.Detail, why.Status);
        return false;
    }
    r.Passed(step, callback ? "accepted, and the server connected back" : "accepted");
    return true;
}

void CheckSignOn(const TTarget& t, const RpcArgs& a, std::string_view codes, TCheckReport& r) {
    TZUZIrezav broker(nullptr);
    ConfigureBroker(broker, a, codes);
    broker.SetServer(t.Server);
    broker.SetListenerPort(t.Port);
    try {
        broker.SetConnected(true);
    } catch (const EBrokerError& e) {
        const RpcStatus status = StatusOf(e);
        const std::string why = broker.LogIn().ErrorText.empty() ? e.Mnemonic : broker.LogIn().ErrorText;
        r.Failed("sign-on", status == kExitSignonRefused ? "refused: " + why : e.Action + ": " + e.Mnemonic, status);
        return;
    }
    r.Passed("sign-on", "signed on as " + broker.User().Name);
    if (a.Context) {
        const std::string step = "context \"" + *a.Context + "\"";
        if (broker.CreateContext(*a.Context))
            r.Passed(step, "granted");
        else
            r.Failed(step, "the server does not grant it to this user", kExitContextRefused);
    }
    broker.SetConnected(false);
}

void CheckServer(const TTarget& t, const RpcArgs& a, std::string_view codes, const TTlsSettings& tls,
                 TCheckReport& r) {
    r.Heading("server " + t.Server + " port " + std::to_string(t.Port) + " (" + t.From + ")");
    const int timeOut = a.TimeOut.value_or(kDefaultTimeOut);

    std::string address, official;
    if (const int rc = NetResolve(t.Server, address, &official)) {
        r.Failed("name lookup", "\"" + t.Server + "\" is not known (" + NetErrorMnemonic(rc) +
                                    "): check the server's name, or give its address",
                 StatusOfBrokerError("connect", rc));
        r.Skipped("the other steps", "the server's address is not known");
        return;
    }
    r.Passed("name lookup", address == t.Server ? address + " is an address" : t.Server + " is " + address);

    TSocket socket;
    int rc = TSocket::Create(socket);
    if (rc == 0) rc = socket.Connect(address, t.Port, TNetDeadline::In(int64_t{timeOut} * 1000));
    if (rc) {
        r.Failed("TCP connect", ConnectFailure(t, rc, timeOut),
                 StatusOfBrokerError("connect", rc == kWsaCancelled ? kWsaTimedOut : rc));
        r.Skipped("the other steps", "no connection");
        return;
    }
    r.Passed("TCP connect", address + " port " + std::to_string(t.Port) + " accepts connections");

    if (!tls.Invalid.empty()) {
        r.Failed("TLS setting", tls.Invalid, kExitOther);
        r.Skipped("the other steps", "the TLS setting cannot be used");
        return;
    }
    if (!tls.Required) {
        r.Skipped("TLS", "not used: the setting TLS is off (TLS=required, or --tls, encrypts)");
    } else if (!CheckTls(socket, t.Server, tls, timeOut, r)) {
        r.Skipped("the other steps", "TLS failed");
        return;
    }
    socket.Close();

    bool accepted = false;
    if (!a.CallbackOnly) accepted = CheckHandshake(false, t, tls, timeOut, r) || accepted;
    if (!a.SingleOnly) {
        if (tls.Required)
            r.Skipped("handshake, callback", "with TLS required callback mode is never used: the server's "
                                             "connection back would carry everything in clear");
        else
            accepted = CheckHandshake(true, t, tls, timeOut, r) || accepted;
    }

    if (codes.empty())
        r.Skipped("sign-on", "no codes were given (--av FILE, or --av - to type them)");
    else if (!accepted)
        r.Skipped("sign-on", "no handshake was accepted");
    else
        CheckSignOn(t, a, codes, r);
}

// The settings files that exist but cannot be used: the machine's stops every connection (it may
// ask for TLS), the user's is left out. True when the servers may be checked.
bool CheckSettings(TCheckReport& r) {
    const std::optional<TSettingsRefusal> machine = SettingsFileRefusal(HKLM);
    if (machine) r.Failed("machine settings", SettingsRefusalText(HKLM, *machine), kExitOther);
    if (const std::optional<TSettingsRefusal> user = SettingsFileRefusal(HKCU))
        r.Failed("user settings", SettingsRefusalText(HKCU, *user), kExitOther);
    if (machine) r.Skipped("the other steps", "no connection is made without the machine's settings");
    return !machine;
}

} // namespace

int RunCheck(const RpcArgs& a, std::string_view codes, std::ostream& out) {
    TCheckReport report(out);
    if (CheckSettings(report)) {
        const TTlsSettings tls = RunTls(ReadTlsSettings(), a);
        for (const TTarget& t : Targets(a, report)) CheckServer(t, a, codes, tls, report);
    }
    if (report.Failures() == 0)
        out << "Every step passed.\n";
    else
        out << report.Failures() << (report.Failures() == 1 ? " step" : " steps") << " failed.\n";
    out.flush();
    return report.Status();
}

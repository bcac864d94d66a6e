#include "RpcCheck.h"

#include "Exceptions.h"
#include "PortNumber.h"
#include "Pzkut1.h"
#include "Rpcconf1Servers.h"
#include "RpcBroker.h"
#include "RpcOutput.h"
#include "RpcStatus.h"
#include "Trpcb.h"
#include "TrpcbError.h"
#include "Wsockc.h"
#include "WsockcConnect.h"

#include <algorithm>
#include <optional>
#include <ostream>

using namespace orvel;

namespace {

// Stands in for a missing time limit in the connect, TLS and handshake steps; the sign-on gets a
// limit from ConfigureBroker only when one was given.
constexpr int kDefaultTimeOut = 30;  // seconds, as the broker's handshake

// One server to check and where it came from.
struct TTarget {
    // Server and Port are what the steps connect to; From appears only in the server's heading.
    std::string Server;
    int Port = 0;
    std::string From;
};

// The report: one line per step, "  step: ok|FAILED|skipped: detail", and the status of the
// first failure; with --json one object per step and the summary; with -q nothing. Every step,
// whatever its kind, is written here.
class TCheckReport {
public:
    enum class TForm { Lines, Json, Quiet };
    TCheckReport(std::ostream& out, TForm form) : out_(out), form_(form) {}

    // A line of its own: the server whose steps follow, or a note.
    void Heading(const std::string& text) {
        if (form_ == TForm::Lines) out_ << EscapeControls(text) << '\n';
        if (form_ == TForm::Json) notes_.push_back(text);
    }
    void Server(const TTarget& t);
    void Passed(const std::string& step, const std::string& detail) { Line(step, "ok", detail, nullptr); }
    void Skipped(const std::string& step, const std::string& why) { Line(step, "skipped", why, nullptr); }
    // A failed step: why holds its code and short name, status its exit status.
    void Failed(const std::string& step, const std::string& detail, RpcStatus status, RpcFailure why) {
        why.Action = step;
        why.Text = detail;
        Line(step, "FAILED", detail, &why);
        ++failures_;
        if (status_ == kExitOk) {
            status_ = status == kExitOk ? kExitOther : status;
            first_ = why;
        }
    }
    void Failed(const std::string& step, const std::string& detail, RpcStatus status) {
        Failed(step, detail, status, PlainFailure(step, StatusName(status == kExitOk ? kExitOther : status), detail));
    }
    // A broker error's code and short name, by its step (NetAction) and code.
    void Failed(const std::string& step, const std::string& detail, const std::string& failedStep, int code) {
        const TFailureKind kind = KindOfBrokerError(failedStep, code, failedStep);
        RpcFailure why = PlainFailure(step, kind.Mnemonic, detail);
        if (code != 0) why.Code = code;
        Failed(step, detail, kind.Status, why);
    }
    // The last line: how many steps failed (the summary with --json).
    void End() {
        if (form_ == TForm::Json) out_ << JsonCheckSummary(failures_, status_, failures_ ? &first_ : nullptr, notes_);
        if (form_ == TForm::Lines) {
            if (failures_ == 0)
                out_ << "Every step passed.\n";
            else
                out_ << failures_ << (failures_ == 1 ? " step" : " steps") << " failed.\n";
        }
        out_.flush();
    }
    RpcStatus Status() const { return status_; }

private:
    void Line(const std::string& step, const char* verdict, const std::string& detail, const RpcFailure* why) {
        if (form_ == TForm::Lines)
            out_ << "  " << EscapeControls(step) << ": " << verdict << ": " << EscapeControls(detail) << '\n';
        if (form_ == TForm::Json) {
            const std::string result = verdict == std::string("FAILED") ? "failed" : verdict;
            out_ << JsonCheckStep(step, server_, port_, result.c_str(), detail, why);
        }
    }
    std::ostream& out_;
    TForm form_;
    std::string server_;
    int port_ = 0;
    std::vector<std::string> notes_;
    int failures_ = 0;
    RpcStatus status_ = kExitOk;
    RpcFailure first_;
};

void TCheckReport::Server(const TTarget& t) {
    server_ = t.Server;
    port_ = t.Port;
    if (form_ == TForm::Lines)
        out_ << EscapeControls("server " + t.Server + " port " + std::to_string(t.Port) + " (" + t.From + ")") << '\n';
}

std::string Where(const TTarget& t) { return HostPortText(t.Server, t.Port); }
std::string Seconds(int s) { return std::to_string(s) + " s"; }

// The settings file whose server list holds the entry: the machine's, else the user's.
std::string FileHoldingEntry(const std::string& entry) {
    std::vector<std::string> machine;
    ReadRegValueNames(HKLM, ServersKey, machine);
    const bool inMachine = std::find(machine.begin(), machine.end(), entry) != machine.end();
    return SettingsFilePath(inMachine ? HKLM : HKCU);
}

// The servers the window programs would connect to: S and P, else the server list.
std::vector<TTarget> Targets(const RpcArgs& a, TCheckReport& report) {
    if (a.Server && a.Port) return {TTarget{*a.Server, *a.Port, "from -s and -p"}};
    if (a.Server || a.Port)
        report.Heading(std::string(a.Server ? "-s" : "-p") + " alone is not used: without both server and port the "
                       "window programs take the server list, and so does this check");
    const TServerList list = ReadServerList();
    for (const std::string& entry : list.LeftOut) {
        const std::string step = "server list entry \"" + entry + "\"";
        report.Failed(step,
                      "the window programs leave it out: its port is not a number from 1 to 65535; correct the "
                      "entry in [" + ServersKey + "] of " + FileHoldingEntry(entry),
                      kExitOther, PlainFailure(step, "BAD_SERVER_ENTRY", ""));
    }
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
    case kWsaConnRefused:
        return "refused: nothing listens on " + Where(t) + "; check the port, and that the broker listener runs";
    case kWsaTimedOut:
    case kWsaCancelled:
        return "no answer from " + Where(t) + " within " + Seconds(timeOut) +
               ": the server is down, or a firewall drops the connection";
    case kWsaNetDown:
    case kWsaNetUnreachable:
    case kWsaHostDown:
    case kWsaHostUnreachable:
        return "no route to " + Where(t) + " (" + NetErrorMnemonic(code) + "): check the network to the server";
    default:
        return "cannot connect to " + Where(t) + ": " + NetErrorMnemonic(code);
    }
}

// Meant for failures whose Action is "TLS certificate". The server name is the one the user or the
// list gave, not the resolved address, since that is what the certificate has to match.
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
    const std::unique_ptr<TTlsSession> session = TTlsSession::Connect(socket, CertificateName(server), tls.CAFile, limit, f);
    if (session) {
        r.Passed("TLS", session->Protocol() + " (" + session->Cipher() + "), certificate " + session->PeerSubject() +
                            ", verified: it chains to " +
                            (tls.CAFile.empty() ? std::string("the system's CA store") : "the CA file " + tls.CAFile) +
                            " and names " + server);
        session->Close(limit);
        return true;
    }
    std::string detail;
    if (f.Action == NetAction::TlsCertificate)
        detail = CertificateFailure(f, server, tls);
    else if (f.Action == NetAction::TlsCAFile)
        detail = "the CA file cannot be used: " + f.Reason + "; set TLSCAFile to a PEM file of the site CA";
    else if (f.Code == kWsaTimedOut || f.Code == kWsaCancelled)
        detail = "no TLS answer within " + Seconds(timeOut) + ": the port may serve no TLS";
    else
        detail = "the TLS handshake failed (" + (f.Reason.empty() ? NetErrorMnemonic(f.Code) : f.Reason) +
                 "): the port may serve no TLS (a plain broker listener needs TLS=off)";
    r.Failed("TLS", detail, f.Action, f.Code);
    return false;
}

// What a failed handshake says, and the broker error (step and code) it stands for.
struct THandshakeFailure {
    std::string Detail;
    std::string Step;
    int Code = 0;
};

THandshakeFailure HandshakeFailure(const EBrokerError& e, const std::string& reply, bool callback, int timeOut,
                                   const TNetAddress& server, const TTarget& t, const TTlsSettings& tls) {
    if (e.Step == NetAction::TlsPort) return {e.Mnemonic, e.Step, e.Code};
    // Over IPv6, an answer other than "accept" may say that the server reads IPv4 addresses only.
    if (e.Code == kBrokerMError && server.Unmapped().Family == TAddressFamily::IPv6)
        return {"the server did not accept the handshake over IPv6 (the reply was \"" + reply + "\"" +
                    (reply.size() >= 64 ? " ..." : "") +
                    "): it may not read an IPv6 client address; reach it by its IPv4 address",
                e.Step, e.Code};
    // Bytes that are no broker's answer, whatever the transport made of them (the reply never
    // ended, or was no "accept").
    if (!reply.empty() && e.Code != kWsaTimedOut)
        return {"not a broker listener: the reply was \"" + reply + "\"" + (reply.size() >= 64 ? " ..." : ""), e.Step,
                e.Code};
    // The listener ended the connection before a word: the single connection's handshake ends
    // so on a listener of callback mode only (the error of a broker that does not fall back).
    const bool endedWithoutAWord = e.Step == NetAction::CallbackOnly || ServerEndedConnection(e);
    // Asked here only, where IT asks what the port is: a TLS server answers a TLS client's hello.
    if (endedWithoutAWord && !tls.Required &&
        ServerSpeaksTls(server, t.Port, t.Server, tls.CAFile, TNetDeadline::In(int64_t{timeOut} * 1000)))
        return {kTlsPortText, NetAction::TlsPort, 0};
    if (endedWithoutAWord)
        return {callback ? std::string("the listener ended the connection without an answer")
                         : std::string("the listener ended the connection without an answer: it may take callback "
                                       "mode only (the window programs then fall back to it)"),
                e.Step, e.Code};
    if (e.Step == NetAction::Accept)
        return {"the server did not connect back within " + Seconds(timeOut) +
                    ": a firewall may block connections from the server to this machine (single-connection mode "
                    "needs none)",
                e.Step, e.Code};
    if (e.Code == kWsaTimedOut) return {"no answer to the handshake within " + Seconds(timeOut), e.Step, e.Code};
    return {e.Action + ": " + e.Mnemonic, e.Step, e.Code};
}

// One handshake in one mode, on a connection of its own; true when the listener accepted it.
bool CheckHandshake(bool callback, const TTarget& t, const TTlsSettings& tls, int timeOut, TCheckReport& r) {
    const std::string step = callback ? "handshake, callback" : "handshake, single connection";
    TPZKWinsock transport;
    // Each mode alone: no fallback from one to the other.
    const TConnectOptions options{.Server = t.Server,
                                  .ListenerPort = t.Port,
                                  .TimeOut = timeOut,
                                  .IsBackwardsCompatible = false,
                                  .OldConnectionOnly = callback,
                                  .Tls = tls};
    try {
        const int handle = transport.NetworkConnect(options);
        if (handle <= 0) {
            r.Failed(step, "the listener answered \"(connection lost)\": it turned the connection down", kExitOther,
                     PlainFailure(step, "HANDSHAKE_REFUSED", ""));
            return false;
        }
        transport.NetworkDisconnect(handle);
    } catch (const EBrokerError& e) {
        const THandshakeFailure why =
            HandshakeFailure(e, transport.HandshakeReply(), callback, timeOut, transport.ServerAddress(), t, tls);
        r.Failed(step, why.Detail, why.Step, why.Code);
        return false;
    }
    r.Passed(step, callback ? "accepted, and the server connected back" : "accepted");
    return true;
}

// The server's reason after the first line of the context's failure, else the plain refusal.
std::string ContextRefusal(const std::string& text) {
    const size_t end = text.find('\n');
    if (end == std::string::npos || end + 1 == text.size())
        return "the server does not grant it to this user";
    return "the server refused it: " + text.substr(end + 1);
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
        r.Failed("sign-on", status == kExitSignonRefused ? "refused: " + why : e.Action + ": " + e.Mnemonic, e.Step,
                 e.Code);
        return;
    }
    r.Passed("sign-on", "signed on as " + broker.User().Name);
    if (a.Context) {
        const std::string step = "context \"" + *a.Context + "\"";
        try {
            if (const std::optional<RpcFailure> refused = CreateRunContext(broker, *a.Context))
                r.Failed(step, ContextRefusal(refused->Text), kExitContextRefused, *refused);
            else
                r.Passed(step, "granted");
        } catch (const EBrokerError& e) {
            r.Failed(step, e.Action + ": " + e.Mnemonic, e.Step, e.Code);
        }
    }
    broker.SetConnected(false);
}

void CheckServer(const TTarget& t, const RpcArgs& a, std::string_view codes, const TTlsSettings& tls,
                 TCheckReport& r) {
    r.Server(t);
    const int timeOut = a.TimeOut.value_or(kDefaultTimeOut);

    // The lookup and the connect of the transport: every address of the name, of both families,
    // tried as a connect tries them.
    std::vector<TNetAddress> addresses;
    std::string why;
    if (const int rc = NetLookup(t.Server, addresses, why)) {
        r.Failed("name lookup",
                 why.empty() ? "\"" + t.Server + "\" is not known (" + NetErrorMnemonic(rc) +
                                   "): check the server's name, or give its address"
                             : why + ": write an IPv6 address as fd00::17 or [fd00::17], without a port",
                 NetAction::Connect, rc);
        r.Skipped("the other steps", "the server's address is not known");
        return;
    }
    const TServerAddress literal = ParseServerAddress(t.Server);
    std::string found;
    for (const TNetAddress& a : addresses) found += (found.empty() ? "" : ", ") + a.Text();
    r.Passed("name lookup", literal.Kind != TServerAddress::TKind::Name ? found + " is an address"
                                                                        : t.Server + " is " + found);

    TSocket socket;
    const TConnectOutcome c = NetConnectFirst(addresses, t.Port, TNetDeadline::In(int64_t{timeOut} * 1000), socket);
    if (c.Code) {
        r.Failed("TCP connect", ConnectFailure(t, c.Code, timeOut),
                 NetAction::Connect, c.Code == kWsaCancelled ? kWsaTimedOut : c.Code);
        r.Skipped("the other steps", "no connection");
        return;
    }
    r.Passed("TCP connect", c.To.Text() + " port " + std::to_string(t.Port) + " accepts connections");

    if (!tls.Invalid.empty()) {
        r.Failed("TLS setting", tls.Invalid, kExitOther, PlainFailure("", "TLS_SETTING", ""));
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
    if (machine) r.Failed("machine settings", SettingsRefusalText(HKLM, *machine), NetAction::MachineSettings, 0);
    if (const std::optional<TSettingsRefusal> user = SettingsFileRefusal(HKCU))
        r.Failed("user settings", SettingsRefusalText(HKCU, *user), NetAction::UserSettings, 0);
    if (machine) r.Skipped("the other steps", "no connection is made without the machine's settings");
    return !machine;
}

} // namespace

int RunCheck(const RpcArgs& a, std::string_view codes, const TCodesFailure* codesFailure, std::ostream& out) {
    TCheckReport report(out, a.Quiet ? TCheckReport::TForm::Quiet
                             : a.Json ? TCheckReport::TForm::Json
                                      : TCheckReport::TForm::Lines);
    if (codesFailure)
        report.Failed("codes file", codesFailure->Failure.Text, codesFailure->Status, codesFailure->Failure);
    const bool settingsUsable = CheckSettings(report);
    const TTlsSettings tls = RunTls(ReadTlsSettings(), a);
    for (const TTarget& t : settingsUsable ? Targets(a, report) : std::vector<TTarget>{}) {
        // Whatever else fails on the way is a failed step too, never the end of the report.
        try {
            CheckServer(t, a, codes, tls, report);
        } catch (const EBrokerError& e) {
            report.Failed("check", e.Action + ": " + e.Mnemonic, e.Step, e.Code);
        } catch (const Exception& e) {
            report.Failed("check", e.Message, kExitOther);
        }
    }
    report.End();
    return report.Status();
}

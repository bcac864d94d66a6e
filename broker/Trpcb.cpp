#include "Trpcb.h"

#include "MessageBox.h"
#include "ProgramStart.h"
#include "Pzkut1.h"
#include "Wsockc.h"

#include <QTimer>
#include <cstdint>
#include <filesystem>

namespace {

const char* const BrokerKey = "Software\\Orvel\\Broker";

std::string Cut(const std::string& value, size_t max) { return value.size() > max ? value.substr(0, max) : value; }

// A registry flag: the value (default dflt) as a decimal whole number, non-zero is true.
// A value that is not a whole number raises EConvertError.
bool RegFlag(const char* name, const char* dflt) { return StrToInt(ReadRegDataDefault(HKLM, BrokerKey, name, dflt)) != 0; }

// The machine setting MaxReplySize: bytes, default 1 GiB when missing or empty. A value that is
// not a whole number above 0 raises EConvertError, as the other numeric settings do.
size_t ReadMaxReplySize() {
    const std::string text = ReadRegData(HKLM, BrokerKey, "MaxReplySize");
    if (text.empty()) return kDefaultMaxReplySize;
    size_t value = 0;
    bool digits = true;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (SIZE_MAX - 9) / 10) {
            digits = false;
            break;
        }
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    if (!digits || value == 0)
        throw EConvertError("'" + text + "' is not a valid size in bytes for MaxReplySize");
    return value;
}

const char* const DebugMovedText =
    "Control of debugging has been moved from the client to the server. To start a Debug session, do the "
    "following:\r\n\r\n"
    "1. On the server, set initial breakpoints where desired.\r\n"
    "2. DO DEBUG^PZKTCPM.\r\n"
    "3. Enter a unique Listener port number (i.e., a port number not in general use).\r\n"
    "4. Connect the client application using the port number entered in Step #3.";

// The client agent: "Quormet.Exe" (or the program that the machine's ClientAgent value names) in
// the folder BrokerDr, else in the current folder. Whether it starts does not matter.
void StartClientAgent() {
    std::string agent = ReadRegData(HKLM, BrokerKey, "ClientAgent");
    if (agent.empty()) agent = "Quormet.Exe";
    const std::string brokerDr = ReadRegData(HKLM, BrokerKey, "BrokerDr");
    if (!brokerDr.empty())
        ProcessExecute((std::filesystem::path(brokerDr) / agent).string(), 4);
    else
        ProcessExecute(agent, 4);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TOrvelLogin

TOrvelLogin::TOrvelLogin(TComponent* owner) : FOwner(owner) {}

void TOrvelLogin::FailedLogin(TZUZIrezav& sender) {
    if (OnFailedLogin) {
        OnFailedLogin(*this);
        return;
    }
    sender.PZKWinsock->NetError("", 20004);
}

// ---------------------------------------------------------------------------------------------
// TZUZIrezav

TZUZIrezav::TZUZIrezav(TComponent* owner) : TComponent(owner) {
    FBrokerVersion = CURRENT_RPC_VERSION;
    FClearParameters = RegFlag("ClearParameters", "1");
    FClearResults = RegFlag("ClearResults", "1");
    FMaxReplySize = ReadMaxReplySize();
    FDebugMode = false;
    FParams = new TParams(this);
    FResults.Clear();
    FServer = Cut(ReadRegDataDefault(HKLM, BrokerKey, "Server", "localhost"), TShortTextMax);
    FPulse = std::make_unique<QTimer>();
    FListenerPort = StrToInt(ReadRegDataDefault(HKLM, BrokerKey, "ListenerPort", "9200"));
    FRpcVersion = "0";
    FRPCTimeLimit = MIN_RPCTIMELIMIT;
    FPulse->stop();
    FPulse->setInterval(DEFAULT_PULSE);
    QTimer* timer = FPulse.get();
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
        // Fired from the message loop: a failure without OnPulseError goes to the
        // application's handler for exceptions that nobody caught.
        try {
            DoPulseOnTimer(timer);
        } catch (const std::exception& e) {
            Application().HandleException(e);
        }
    });
    FLogIn = std::make_unique<TOrvelLogin>(this);
    FKernelLogIn = true;
    FUser = std::make_unique<TOrvelUser>();
    FShowErrorMsgs = semRaise;
    PZKWinsock = std::make_shared<TPZKWinsock>();
    FIsBackwardCompatibleConnection = true;
    FTls = ReadTlsSettings();
    Application().ProcessMessages();
}

TZUZIrezav::~TZUZIrezav() {
    try {
        SetConnected(false);
    } catch (...) {
        // A destructor reports nothing; disconnecting never raises a broker error.
    }
    PZKWinsock.reset();
    delete FParams;
    FParams = nullptr;
    FResults.Clear();
    FPulse.reset();
    FUser.reset();
    FLogIn.reset();
}

void TZUZIrezav::Loaded() { TComponent::Loaded(); }

void TZUZIrezav::SetAccessVerifyCodes(const std::string& value) { FAccessVerifyCodes = Cut(value, TShortTextMax); }

void TZUZIrezav::SetRPCTimeLimit(int value) {
    if (value != FRPCTimeLimit) FRPCTimeLimit = value > MIN_RPCTIMELIMIT ? value : MIN_RPCTIMELIMIT;
}

void TZUZIrezav::SetUser(std::unique_ptr<TOrvelUser> value) {
    if (value) FUser = std::move(value);
}

void TZUZIrezav::SetClearParameters(bool value) {
    if (value) FParams->Clear();
    FClearParameters = value;
}

void TZUZIrezav::SetClearResults(bool value) {
    if (value) FResults.Clear();
    FClearResults = value;
}

void TZUZIrezav::SetResults(const TStringList& value) {
    if (&value == &FResults) return;
    FResults.Lines = value.Lines;
}

void TZUZIrezav::SetRemoteProcedure(const std::string& value) { FRemoteProcedure = Cut(value, TRemoteProcMax); }
void TZUZIrezav::SetRpcVersion(const std::string& value) { FRpcVersion = Cut(value, TShortTextMax); }

void TZUZIrezav::SetServer(const std::string& value) {
    const std::string v = Cut(value, TShortTextMax);
    if (v != FServer && FConnected) SetConnected(false);
    FServer = v;
}

void TZUZIrezav::SetKernelLogIn(bool value) { FKernelLogIn = value; }

void TZUZIrezav::SetConnected(bool value) {
    RPCBError.clear();
    FLogIn->ErrorText.clear();
    if (value == FConnected || Loading()) return;
    if (value) {
        if (!FConnecting) Connect();
        return;
    }
    FConnected = false;
    FPulse->stop();
    if (RemoveConnection(*this) == NoMore) {
        PZKWinsock->NetworkDisconnect(FSocket);
        FSocket = 0;
    }
}

void TZUZIrezav::Connect() {
    FSocket = ExistingSocket(*this);
    FConnecting = true;
    const bool shared = FSocket != 0;
    bool opened = false;  // this connect opened the socket
    try {
        if (shared) {
            // The connection is open: this broker works through its transport, which the
            // broker that is the last one recorded with it closes.
            if (TZUZIrezav* other = BrokerWithSocket(FSocket, this)) PZKWinsock = other->PZKWinsock;
            StoreConnection(*this);
            FPulse->start();
        } else {
            // A new connection gets a transport of its own; other brokers may still hold the old.
            if (PZKWinsock.use_count() > 1) PZKWinsock = std::make_shared<TPZKWinsock>();
            StartClientAgent();
            if (FDebugMode && !FOldConnectionOnly) ShowMessageBox(DebugMovedText, "", mbOK);
            PZKWinsock->IsBackwardsCompatible = FIsBackwardCompatibleConnection;
            PZKWinsock->OldConnectionOnly = FOldConnectionOnly;
            PZKWinsock->MaxReplySize = FMaxReplySize;
            PZKWinsock->Tls = FTls;
            FSocket = PZKWinsock->NetworkConnect(FDebugMode, FServer, FListenerPort, FRPCTimeLimit);
            opened = FSocket > 0;
            AuthenticateUser(*this);
            FPulse->start();
            StoreConnection(*this);
            CreateContext("");
        }
        FConnected = true;
        FConnecting = false;
    } catch (...) {
        // Whatever escapes, the broker ends not connected and able to connect again: its
        // list entries go, and a socket that this connect opened is closed (after a refused
        // sign-on the login already closed it; closing twice does nothing).
        FPulse->stop();
        RemoveAllConnections(*this);
        if (opened) PZKWinsock->NetworkDisconnect(FSocket);
        FSocket = 0;
        FConnected = false;
        FConnecting = false;
        try {
            throw;
        } catch (const EBrokerError& e) {
            ReportFailure(e);
        }
    }
}

void TZUZIrezav::ReportFailure(const EBrokerError& e) {
    RPCBError = e.Message;
    if (!FLogIn->ErrorText.empty()) RPCBError = e.Message + "\n" + FLogIn->ErrorText;
    if (OnRPCBFailure) {
        OnRPCBFailure(*this);
        return;
    }
    if (FShowErrorMsgs == semRaise) throw EBrokerError(e);
}

std::string TZUZIrezav::pchCall() {
    RPCBError.clear();
    SetConnected(true);
    std::string sec, app;
    const bool paused = FPulse->isActive();
    if (paused) FPulse->stop();
    bool restart = paused;
    std::string result;
    std::unique_ptr<EBrokerError> error;
    try {
        // A broker whose connect failed quietly has no socket: the request is not sent to
        // descriptor 0, it fails as a send on something that is not a socket.
        if (FSocket <= 0) PZKWinsock->NetError("send", 10038);
        result = PZKWinsock->tCall(FSocket, FRemoteProcedure, FRpcVersion, FParams, sec, app, FRPCTimeLimit);
        if (!sec.empty()) error = std::make_unique<EBrokerError>(sec, "Error Returned", 0, "");
    } catch (const EBrokerError& e) {
        error = std::make_unique<EBrokerError>(e.Message, e.Action, e.Code, e.Mnemonic);
        result.clear();
        // A connection that is down, or that the transport closed because it was left in no
        // known state (a reply too large or out of step), is given up: the next call connects
        // afresh.
        if ((e.Code >= 10050 && e.Code <= 10058) || e.Action == "connection lost" || !PZKWinsock->IsConnected) {
            SetConnected(false);
            restart = false;
        }
    } catch (...) {
        // Not a broker error (a parameter the request cannot carry, ...): the connection is
        // still good, so its keep-alive goes on as after any other call.
        if (FClearParameters) FParams->Clear();
        if (restart && FConnected) FPulse->start();
        throw;
    }
    if (FClearParameters) FParams->Clear();
    if (restart && FConnected) FPulse->start();
    if (error) ReportFailure(*error);
    return result;
}

void TZUZIrezav::lstCall(TStringList& outputBuffer) { outputBuffer.SetText(pchCall()); }

std::string TZUZIrezav::strCall() { return pchCall(); }

void TZUZIrezav::Call() {
    TStringList lines;
    if (FClearResults) FResults.Clear();
    lstCall(lines);
    for (auto& line : lines.Lines) FResults.Add(std::move(line));
}

// ---------------------------------------------------------------------------------------------
// Module operations

int ProcessExecute(const std::string& command, uint16_t cShow) {
    // A name without a folder is taken from the current folder, never from the search path.
    if (command.find_first_of("/\\") == std::string::npos) {
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);
        if (!ec) return StartProgram((here / command).string(), {}, cShow);
    }
    return StartProgram(command, {}, cShow);
}

bool ShowApplicationAndFocusOK(TApplication& anApplication) {
    const MainWindowHooks& w = anApplication.MainWindow;
    const bool exists = w.Exists && w.Exists();
    const bool visible = exists && w.Visible && w.Visible();
    const bool minimized = w.Minimized && w.Minimized();
    bool result = true;
    if (minimized) result = w.Restore ? w.Restore() : false;
    if (!visible && !minimized && exists && w.Show) w.Show();
    return result;
}

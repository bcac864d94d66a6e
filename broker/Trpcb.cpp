#include "Trpcb.h"

#include "Hash.h"
#include "MessageBox.h"
#include "PortNumber.h"
#include "ProgramStart.h"
#include "SettingsTable.h"
#include "TransportTrace.h"
#include "Wsockc.h"

#include "Clock.h"

#include <QAbstractEventDispatcher>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

namespace orvel {

namespace {

std::string Cut(const std::string& value, size_t max) { return value.size() > max ? value.substr(0, max) : value; }

// A registry flag: the value as a decimal whole number, non-zero is true.
// A value that is not a whole number raises EConvertError.
bool RegFlag(const TSetting& setting) { return StrToInt(ReadSetting(setting)) != 0; }

// The machine setting MaxReplySize: bytes, default 1 GiB when missing or empty. A value that is
// not a whole number above 0 raises EConvertError, as the other numeric settings do.
size_t ReadMaxReplySize() {
    const std::string text = ReadSetting(Settings::MaxReplySize);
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
    const std::string agent = ReadSettingFileName(Settings::ClientAgent);
    const std::string brokerDr = ReadSettingFileName(Settings::BrokerDr);
    if (!brokerDr.empty())
        ProcessExecute(FileInFolder(brokerDr, agent), 4);
    else
        ProcessExecute(agent, 4);
}

std::string AllConnectionsKey(TZUZIrezav& broker) { return broker.Server() + ":" + IntToStr(broker.ListenerPort()); }

// Deletes the first entry whose object is broker; true when one was deleted.
bool EraseFirst(TBrokerConnectionList& list, TZUZIrezav* broker) {
    auto it = std::find_if(list.begin(), list.end(), [broker](const auto& e) { return e.second == broker; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TZUZIrezav

TZUZIrezav::TZUZIrezav(TComponent* owner) : TComponent(owner) {
    FBrokerVersion = CURRENT_RPC_VERSION;
    FClearParameters = RegFlag(Settings::ClearParameters);
    FClearResults = RegFlag(Settings::ClearResults);
    FMaxReplySize = ReadMaxReplySize();
    FDebugMode = false;
    FResults.Clear();
    FServer = Cut(ReadSetting(Settings::Server), TShortTextMax);
    FThread = std::this_thread::get_id();
    FPulse = std::make_unique<QTimer>();
    // Precise: the keep-alive never goes out before its interval has passed.
    FPulse->setTimerType(Qt::PreciseTimer);
    // Timers run from an event loop: on a thread without one the keep-alive stays off.
    FPulseUsable = QAbstractEventDispatcher::instance() != nullptr;
    FListenerPort = StrToPort(ReadSetting(Settings::ListenerPort));
    FRpcVersion = '0';
    FRPCTimeLimit = MIN_RPCTIMELIMIT;
    FPulse->stop();
    FPulse->setInterval(DEFAULT_PULSE);
    QTimer* timer = FPulse.get();
    QObject::connect(timer, &QTimer::timeout, timer, [this] {
        // Fired from the message loop: a failure without OnPulseError goes to the
        // application's handler for exceptions that nobody caught.
        try {
            OnPulseTimer();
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
    SetTls(ReadTlsSettings());
    Application().ProcessMessages();
}

void TZUZIrezav::SetTls(const TTlsSettings& value) {
    FTls = value;
    // The library's start and the trust store take a few milliseconds: done while the program
    // starts up, not when the user waits for the connection.
    if (FTls.Required && FTls.Invalid.empty()) TTlsSession::Prepare(FTls.CAFile);
}

TZUZIrezav::~TZUZIrezav() {
    try {
        SetConnected(false);
    } catch (...) {
        // A destructor reports nothing; disconnecting never raises a broker error.
    }
    PZKWinsock.reset();
    FParams.Clear();
    FResults.Clear();
    FPulse.reset();
    FUser.reset();
    FLogIn.reset();
}

void TZUZIrezav::Loaded() { TComponent::Loaded(); }

void TZUZIrezav::SetAccessVerifyCodes(std::string_view value) { FAccessVerifyCodes.Assign(value.substr(0, TShortTextMax)); }

void TZUZIrezav::SetRPCTimeLimit(int value) {
    if (value != FRPCTimeLimit) FRPCTimeLimit = value > MIN_RPCTIMELIMIT ? value : MIN_RPCTIMELIMIT;
}

void TZUZIrezav::SetUser(std::unique_ptr<TOrvelUser> value) {
    if (value) FUser = std::move(value);
}

void TZUZIrezav::SetClearParameters(bool value) {
    if (value) FParams.Clear();
    FClearParameters = value;
}

void TZUZIrezav::SetClearResults(bool value) {
    if (value) FResults.Clear();
    FClearResults = value;
}

void TZUZIrezav::SetResults(const TStringList& value) {
    if (&value == &FResults) return;
    FResults = value;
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
    StopPulse();
    FLostContext.clear();  // the program's own disconnect: its next connect starts afresh
    if (RemoveConnection(*this) == NoMore) {
        PZKWinsock->NetworkDisconnect(FSocket);
        FSocket = 0;
    }
}

void TZUZIrezav::Connect() {
    FSocket = ExistingSocket(*this);
    FConnecting = true;
    // The socket the broker kept is shared only while another broker still holds it open;
    // otherwise the connect is a full one, sign-on included.
    TZUZIrezav* holder = FSocket != 0 ? BrokerWithSocket(FSocket, this) : nullptr;
    const bool shared = holder && holder->PZKWinsock->IsConnected() && holder->PZKWinsock->Handle() == FSocket;
    if (!shared) FSocket = 0;
    // The context that a lost connection took with it (see CallData).
    const std::string lostContext = FLostContext;
    bool opened = false;  // this connect opened the socket
    try {
        if (shared) {
            // The connection is open: this broker works through its transport, which the
            // broker that is the last one recorded with it closes.
            PZKWinsock = holder->PZKWinsock;
            StoreConnection(*this);
            StartPulse();
        } else {
            // The machine's settings say how to connect (TLS among them): without them nothing
            // is started and nothing is sent.
            RequireMachineSettings();
            // A new connection gets a transport of its own; other brokers may still hold the old.
            if (PZKWinsock.use_count() > 1) PZKWinsock = std::make_shared<TPZKWinsock>();
            StartClientAgent();
            if (FDebugMode && !FOldConnectionOnly) ShowMessageBox(DebugMovedText, "", mbOK);
            const TConnectOptions options{.Server = FServer,
                                          .ListenerPort = FListenerPort,
                                          .TimeOut = FRPCTimeLimit,
                                          .ForegroundM = FDebugMode,
                                          .IsBackwardsCompatible = FIsBackwardCompatibleConnection,
                                          .OldConnectionOnly = FOldConnectionOnly,
                                          .MaxReplySize = FMaxReplySize,
                                          .Tls = FTls};
            TConnectTrace trace(*PZKWinsock, FServer, FListenerPort);
            FSocket = PZKWinsock->NetworkConnect(options);
            trace.Opened(FSocket);
            opened = FSocket > 0;
            AuthenticateUser(*this);
            StartPulse();
            StoreConnection(*this);
            CreateContext("");
            // After a lost connection the context in force before is created again, so that the
            // calls go on where they were; a server that does not grant it fails the connect.
            if (!lostContext.empty()) {
                FLostContext.clear();
                if (!CreateContext(lostContext)) {
                    const std::string why = "the server did not grant the application context \"" + lostContext +
                                            "\" again after the connection was made anew";
                    throw EBrokerError(FailureMessage(NetAction::CreateContext, why), NetAction::CreateContext, 0, why);
                }
            }
            StartPulse();  // the wait begins after the connect's last call
        }
        FConnected = true;
        FConnecting = false;
    } catch (...) {
        // Whatever escapes, the broker ends not connected and able to connect again: its
        // list entries go, and a socket that this connect opened is closed (after a refused
        // sign-on the login already closed it; closing twice does nothing).
        StopPulse();
        RemoveAllConnections(*this);
        if (opened) PZKWinsock->NetworkDisconnect(FSocket);
        FSocket = 0;
        FConnected = false;
        FConnecting = false;
        FLostContext = lostContext;  // still to be created at the next connect
        try {
            throw;
        } catch (const EBrokerError& e) {
            ReportFailure(e);
        }
    }
}

void TZUZIrezav::ReportFailure(const EBrokerError& e) {
    TraceFailure(e);
    RPCBError = e.Message;
    if (!FLogIn->ErrorText.empty()) RPCBError = e.Message + "\n" + FLogIn->ErrorText;
    if (OnRPCBFailure) {
        OnRPCBFailure(*this);
        return;
    }
    if (FShowErrorMsgs == semRaise) throw EBrokerError(e);
}

std::string TZUZIrezav::pchCall() {
    const TByteBuffer data = CallData();
    return std::string(data.View());
}

bool TZUZIrezav::StartCall() {
    RPCBError.clear();
    SetConnected(true);
    const bool paused = FPulse->isActive();
    if (paused) FPulse->stop();
    return paused;
}

void TZUZIrezav::EndCall(bool restartPulse, const EBrokerError* error) {
    // A connection that the transport no longer holds open (the server closed it, a reset, a
    // reply too large or out of step) is given up: the next call connects afresh and creates
    // the context in force again.
    if (error && !PZKWinsock->IsConnected()) {
        const std::string context = FCurrentContext;
        SetConnected(false);
        FLostContext = context;
        restartPulse = false;
    }
    if (FClearParameters) FParams.Clear();
    if (restartPulse && FConnected) StartPulse();
    if (error) ReportFailure(*error);
}

TByteBuffer TZUZIrezav::CallData() {
    const bool restart = StartCall();
    std::string sec, app;
    TByteBuffer result;
    std::unique_ptr<EBrokerError> error;
    try {
        TCallTrace trace(FRemoteProcedure, FParams);
        // A broker whose connect failed quietly has no socket: the request is not sent to
        // descriptor 0, it fails as a send on something that is not a socket.
        if (FSocket <= 0) PZKWinsock->NetError(NetAction::Send, kWsaNotSocket);
        result = PZKWinsock->tCallData(FSocket, FRemoteProcedure, FRpcVersion, &FParams, sec, app, FRPCTimeLimit);
        trace.Replied(result.Size());
        if (!sec.empty()) error = std::make_unique<EBrokerError>(sec, NetAction::ErrorReturned, 0, "");
    } catch (const EBrokerError& e) {
        error = std::make_unique<EBrokerError>(e);
        result.Clear(true);
    } catch (...) {
        // Not a broker error (a parameter the request cannot carry, ...): the connection is
        // still good, so its keep-alive goes on as after any other call.
        EndCall(restart, nullptr);
        throw;
    }
    EndCall(restart, error.get());
    return result;
}

void TZUZIrezav::StreamCall(TReplySink& sink) {
    std::unique_ptr<EBrokerError> failure;
    try {
        TReplyStream stream(*this);
        for (std::string_view piece; stream.Next(piece);) sink.Data(piece);
        if (stream.Failure()) failure = std::make_unique<EBrokerError>(*stream.Failure());
    } catch (const EBrokerError& e) {
        sink.End(&e);
        throw;
    }
    sink.End(failure.get());
}

// The lines keep the reply's buffer: the reply is not copied on its way into them.
void TZUZIrezav::lstCall(TStringList& outputBuffer) { outputBuffer.SetText(CallData()); }

std::string TZUZIrezav::strCall() { return pchCall(); }

void TZUZIrezav::Call() {
    TStringList lines;
    if (FClearResults) FResults.Clear();
    lstCall(lines);
    // The reply's text moves into Results (or, after earlier lines, is shared with them).
    FResults.AddStrings(std::move(lines));
}

// ---------------------------------------------------------------------------------------------
// The broker as the sign-on flow uses it

namespace {
// For the calls made while it exists, parameter index is a literal with a secret value (encoded
// codes). When it goes, that value is wiped, whether or not the call cleared the parameters.
class TSecretLiteral {
public:
    TSecretLiteral(TParams& params, int index, const TSecret& value) : FParams(params), FIndex(index) {
        TParamRecord& p = params[index];
        p.PType = literal;
        WipeString(p.Value);
        p.Value.assign(value.Data(), value.Size());
    }
    ~TSecretLiteral() {
        if (TParamRecord* p = FParams.Slot(FIndex)) WipeString(p->Value);
    }
    TSecretLiteral(const TSecretLiteral&) = delete;
    TSecretLiteral& operator=(const TSecretLiteral&) = delete;

private:
    TParams& FParams;
    int FIndex;
};
} // namespace

const TStringList& TZUZIrezav::CallProcedure(const std::string& remoteProcedure,
                                              const std::vector<std::string>& literals) {
    SetRemoteProcedure(remoteProcedure);
    for (size_t i = 0; i < literals.size(); ++i) SetLiteralParam(FParams, static_cast<int>(i), literals[i]);
    Call();
    return FResults;
}

const TStringList& TZUZIrezav::CallWithSecret(const std::string& remoteProcedure, const TSecret& literal) {
    SetRemoteProcedure(remoteProcedure);
    const TSecretLiteral parameter(FParams, 0, literal);
    Call();
    return FResults;
}

void TZUZIrezav::SetKeepAliveTimeOut(int serverTimeOutSeconds) {
    const int interval = PulseIntervalFor(serverTimeOutSeconds, PulseInterval());
    if (FPulseRest)
        FPulseFull = interval;
    else
        FPulse->setInterval(interval);
}

int TZUZIrezav::PulseInterval() const { return FPulseRest ? FPulseFull : FPulse->interval(); }

void TZUZIrezav::StartPulse() {
    FLastCallMs = ClockMilliseconds();
    if (!FPulseUsable) return;
    if (FPulseRest) {
        FPulseRest = false;
        FPulse->setInterval(FPulseFull);
    }
    FPulse->start();
}

void TZUZIrezav::StopPulse() {
    FPulse->stop();
    if (FPulseRest) {
        FPulseRest = false;
        FPulse->setInterval(FPulseFull);
    }
}

void TZUZIrezav::OnPulseTimer() {
    const int interval = PulseInterval();
    const int64_t since = ClockMilliseconds() - FLastCallMs;
    if (since < interval) {
        // Early (no timer is exact to the millisecond): the rest of the interval is waited for.
        if (!FPulseRest) {
            FPulseFull = interval;
            FPulseRest = true;
        }
        FPulse->start(static_cast<int>(interval - since));
        return;
    }
    if (FPulseRest) {
        FPulseRest = false;
        FPulse->setInterval(FPulseFull);
    }
    DoPulseOnTimer(FPulse.get());
}

void TZUZIrezav::SaveCallSettings(TCallSettings& settings) {
    settings.Params.Assign(FParams);
    settings.RemoteProcedure = FRemoteProcedure;
    settings.RpcVersion = FRpcVersion;
    settings.Results = FResults;
    settings.ClearParameters = FClearParameters;
    settings.ClearResults = FClearResults;
    settings.KernelLogIn = FKernelLogIn;
}

void TZUZIrezav::RestoreCallSettings(TCallSettings& settings) {
    SetClearParameters(settings.ClearParameters);
    SetClearResults(settings.ClearResults);
    FParams.Assign(settings.Params);
    SetRemoteProcedure(settings.RemoteProcedure);
    SetRpcVersion(settings.RpcVersion);
    FResults = settings.Results;
    SetKernelLogIn(settings.KernelLogIn);
}

void TZUZIrezav::NetworkDisconnect() { PZKWinsock->NetworkDisconnect(FSocket); }

void TZUZIrezav::NetError(const std::string& action, int code) { PZKWinsock->NetError(action, code); }

// ---------------------------------------------------------------------------------------------
// Shared connections, the application context and the keep-alive

std::unique_ptr<TBrokerConnectionList> BrokerConnections;
std::unique_ptr<TBrokerConnectionList> BrokerAllConnections;

namespace {
// Brokers on different threads record themselves side by side.
std::mutex& ConnectionListsLock() {
    static std::mutex lock;
    return lock;
}
} // namespace

void StoreConnection(TZUZIrezav& broker) {
    const std::lock_guard<std::mutex> lock(ConnectionListsLock());
    if (!BrokerConnections) {
        try {
            BrokerConnections = std::make_unique<TBrokerConnectionList>();
            BrokerAllConnections = std::make_unique<TBrokerConnectionList>();
        } catch (const std::bad_alloc&) {
            BrokerConnections.reset();
            BrokerAllConnections.reset();
            broker.PZKWinsock->NetError(NetAction::StoreConnection, kBrokerConnectionsList);
        }
    }
    if (!BrokerAllConnections) BrokerAllConnections = std::make_unique<TBrokerConnectionList>();
    BrokerAllConnections->emplace(AllConnectionsKey(broker), &broker);
    BrokerConnections->emplace(IntToStr(broker.Socket()), &broker);
}

bool RemoveConnection(TZUZIrezav& broker) {
    const std::lock_guard<std::mutex> lock(ConnectionListsLock());
    bool result = false;
    if (BrokerConnections) {
        EraseFirst(*BrokerConnections, &broker);
        result = BrokerConnections->count(IntToStr(broker.Socket())) > 0;
        if (BrokerConnections->empty()) BrokerConnections.reset();
    }
    if (BrokerAllConnections) {
        EraseFirst(*BrokerAllConnections, &broker);
        if (BrokerAllConnections->empty()) BrokerAllConnections.reset();
    }
    return result;
}

void RemoveAllConnections(TZUZIrezav& broker) {
    const std::lock_guard<std::mutex> lock(ConnectionListsLock());
    for (auto* list : {&BrokerConnections, &BrokerAllConnections}) {
        if (!*list) continue;
        while (EraseFirst(**list, &broker)) {
        }
        if ((*list)->empty()) list->reset();
    }
}

int ExistingSocket(TZUZIrezav& broker) { return broker.Socket(); }

TZUZIrezav* BrokerWithSocket(int socket, const TZUZIrezav* except) {
    const std::lock_guard<std::mutex> lock(ConnectionListsLock());
    if (!BrokerConnections || socket == 0) return nullptr;
    const auto [first, last] = BrokerConnections->equal_range(IntToStr(socket));
    // A connection is shared on the thread that uses it only.
    for (auto it = first; it != last; ++it)
        if (it->second != except && it->second->Thread() == std::this_thread::get_id()) return it->second;
    return nullptr;
}

void SetLiteralParam(TParams& params, int index, const std::string& value) {
    TParamRecord& p = params[index];
    p.PType = literal;
    p.Value = value;
}

bool TZUZIrezav::CreateContext(const std::string& strContext) {
    bool result = false;
    SetConnected(true);
    std::unique_ptr<TZUZIrezav> temp = std::make_unique<TZUZIrezav>(this);
    temp->FSocket = FSocket;
    temp->PZKWinsock = PZKWinsock;  // the same connection, so the same transport
    temp->Tag = 1234;
    temp->SetShowErrorMsgs(FShowErrorMsgs);
    temp->SetServer(FServer);
    temp->SetListenerPort(FListenerPort);
    temp->SetDebugMode(FDebugMode);
    temp->SetRemoteProcedure("PZK CREATE CONTEXT");
    SetLiteralParam(temp->Param(), 0, Encrypt(strContext));
    // A connection that went during the context call is given up, as after any other call, so
    // that the next call connects afresh (a connect under way closes it itself).
    auto giveUpLost = [this] {
        if (FConnected && !FConnecting && !PZKWinsock->IsConnected()) SetConnected(false);
    };
    try {
        if (temp->strCall() == "1") {
            result = true;
            FCurrentContext = strContext;
        } else {
            FCurrentContext.clear();
        }
    } catch (const EBrokerError& e) {
        FCurrentContext.clear();
        giveUpLost();
        if (e.Message.find("does not have access to option") == std::string::npos) throw;
        result = false;
    }
    giveUpLost();
    if (!temp->RPCBError.empty()) RPCBError = temp->RPCBError;
    return result;
}

int PulseIntervalFor(int serverTimeOutSeconds, int currentInterval) {
    if (serverTimeOutSeconds <= MINIMUM_TIMEOUT) return currentInterval;
    const long long ms = static_cast<long long>(serverTimeOutSeconds) * 10 * PULSE_PERCENTAGE;
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

void TZUZIrezav::DoPulseOnTimer(void* /*sender*/) {
    const bool savedClear = FClearParameters;
    TParams savedParams(nullptr);
    savedParams.Assign(FParams);
    const std::string savedProc = FRemoteProcedure;
    const std::string savedVersion = FRpcVersion;
    auto restore = [&] {
        SetClearParameters(savedClear);
        FParams.Assign(savedParams);
        FRemoteProcedure = savedProc;
        FRpcVersion = savedVersion;
    };
    try {
        SetRemoteProcedure("PZK IM HERE");
        SetClearParameters(true);
        SetRpcVersion("1.106");
        strCall();
    } catch (const EBrokerError& e) {
        if (!OnPulseError) {
            restore();
            throw;
        }
        try {
            OnPulseError(*this, e.Message);
        } catch (...) {
            restore();
            throw;
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// ---------------------------------------------------------------------------------------------
// Module operations

int ProcessExecute(const std::string& command, uint16_t cShow) {
    // A name without a folder is taken from the current folder, never from the search path.
    if (command.find_first_of("/\\") == std::string::npos) {
        if (const std::string here = CurrentFolder(); !here.empty())
            return StartProgram(FileInFolder(here, command), {}, cShow);
    }
    return StartProgram(command, {}, cShow);
}

}  // namespace orvel

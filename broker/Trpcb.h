// The broker component TZUZIrezav: its properties, connecting and calling, the failure
// reporting, the process-wide connection lists, the application context and the keep-alive.
// It signs on through the sign-on flow (SignonBroker.h), which sees it as an ISignonBroker.
#pragma once
#include "Application.h"
#include "Component.h"
#include "SignonBroker.h"
#include "StringList.h"
#include "TrpcbError.h"
#include "TrpcbParams.h"
#include "WsockcTls.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

class QTimer;

namespace orvel {
class TPZKWinsock;
class TZUZIrezav;

inline constexpr const char* CURRENT_RPC_VERSION = "PZK*1.1*40";
inline constexpr int MIN_RPCTIMELIMIT = 30;
inline constexpr int DEFAULT_PULSE = 81000;
inline constexpr int MINIMUM_TIMEOUT = 14;
inline constexpr int PULSE_PERCENTAGE = 45;
inline constexpr bool NoMore = false;

// Longest texts the short-text properties keep; a longer value is cut when stored.
inline constexpr size_t TRemoteProcMax = 100;
inline constexpr size_t TShortTextMax = 255;  // TServer, TRpcVersion, TAccessVerifyCodes

enum TShowErrorMsgs : uint8_t { semRaise = 0, semQuiet = 1 };

using TOnRPCBFailure = std::function<void(TZUZIrezav& broker)>;
using TOnPulseError = std::function<void(TZUZIrezav& broker, const std::string& errorText)>;

// Threads: a broker belongs to the thread that created it and is used on that thread only
// (its properties, calls, connect and disconnect, and its destruction). Brokers on different
// threads work side by side, each on a connection of its own; the process-wide connection lists
// are guarded, and a connection is shared only among brokers of one thread. The keep-alive
// timer runs from the thread's event loop: on a thread without one (a std::thread, or a QThread
// whose loop does not run) it is left off, and the program keeps the connection alive itself or
// lets the server end it.
class TZUZIrezav : public TComponent, public ISignonBroker {
public:
    explicit TZUZIrezav(TComponent* owner);
    ~TZUZIrezav() override;
    std::string ClassName() const override { return "TZUZIrezav"; }
    void Loaded() override;

    // Public properties.
    // "access;verify": the codes of a sign-on without the window. They stay as set (for the
    // sign-on after a lost connection) until they are replaced or the broker goes, and are
    // wiped then; setting an empty value wipes them at once.
    std::string_view AccessVerifyCodes() const override { return FAccessVerifyCodes.View(); }
    void SetAccessVerifyCodes(std::string_view value);
    TParams& Param() { return FParams; }
    int Socket() const { return FSocket; }
    int RPCTimeLimit() const { return FRPCTimeLimit; }
    virtual void SetRPCTimeLimit(int value);
    const std::string& CurrentContext() const { return FCurrentContext; }
    TOrvelUser& User() override { return *FUser; }
    // The broker takes value as its user object (and releases the one it had).
    virtual void SetUser(std::unique_ptr<TOrvelUser> value);
    TOnRPCBFailure OnRPCBFailure;
    std::string RPCBError;
    TOnPulseError OnPulseError;
    const std::string& BrokerVersion() const { return FBrokerVersion; }

    // Published properties.
    bool ClearParameters() const { return FClearParameters; }
    void SetClearParameters(bool value) override;
    bool ClearResults() const { return FClearResults; }
    void SetClearResults(bool value) override;
    bool Connected() const { return FConnected; }
    virtual void SetConnected(bool value);
    bool DebugMode() const { return FDebugMode; }
    void SetDebugMode(bool value) { FDebugMode = value; }
    int ListenerPort() const { return FListenerPort; }
    void SetListenerPort(int value) { FListenerPort = value; }
    TStringList& Results() { return FResults; }
    virtual void SetResults(const TStringList& value);
    const std::string& RemoteProcedure() const { return FRemoteProcedure; }
    void SetRemoteProcedure(const std::string& value);
    const std::string& RpcVersion() const { return FRpcVersion; }
    void SetRpcVersion(const std::string& value);
    const std::string& Server() const { return FServer; }
    virtual void SetServer(const std::string& value);
    bool KernelLogIn() const override { return FKernelLogIn; }
    void SetKernelLogIn(bool value) override;
    TShowErrorMsgs ShowErrorMsgs() const { return FShowErrorMsgs; }
    void SetShowErrorMsgs(TShowErrorMsgs value) { FShowErrorMsgs = value; }
    TOrvelLogin& LogIn() override { return *FLogIn; }
    bool IsBackwardCompatibleConnection() const { return FIsBackwardCompatibleConnection; }
    void SetIsBackwardCompatibleConnection(bool value) { FIsBackwardCompatibleConnection = value; }
    bool OldConnectionOnly() const { return FOldConnectionOnly; }
    void SetOldConnectionOnly(bool value) { FOldConnectionOnly = value; }

    // Calls. Every call connects first (with sign-on) when the broker is not connected.
    virtual void Call();
    virtual void lstCall(TStringList& outputBuffer);
    // The whole result text, zero bytes included.
    virtual std::string pchCall();
    // The call of pchCall with the result in the buffer the reply was read into.
    TByteBuffer CallData();
    virtual std::string strCall();
    virtual bool CreateContext(const std::string& strContext);

    // The keep-alive call (run by OnPulseTimer).
    virtual void DoPulseOnTimer(void* sender);
    // What the keep-alive timer runs: the keep-alive call once a full interval has passed since
    // the last call ended (on the clock of platform/Clock.h), else a wait for the rest of it.
    void OnPulseTimer();
    // The keep-alive timer (disabled, 81000 ms at creation; a precise timer).
    QTimer& Pulse() { return *FPulse; }
    // The thread the broker belongs to.
    std::thread::id Thread() const { return FThread; }

    // The transport object of the broker's connection; brokers that share the connection
    // share it.
    std::shared_ptr<TPZKWinsock> PZKWinsock;

    // The largest reply accepted: the machine setting MaxReplySize (bytes), default 1 GiB.
    size_t MaxReplySize() const { return FMaxReplySize; }
    // Encryption of the next connect: the machine settings TLS and TLSCAFile, read when the
    // broker is created; a program may set its own (orvel-rpc --tls, --tls-ca).
    const TTlsSettings& Tls() const { return FTls; }
    // A broker that will connect over TLS has the TLS library made ready meanwhile.
    void SetTls(const TTlsSettings& value);

    // The broker as the sign-on flow uses it.
    const TStringList& CallProcedure(const std::string& remoteProcedure,
                                     const std::vector<std::string>& literals) override;
    const TStringList& CallWithSecret(const std::string& remoteProcedure, const TSecret& literal) override;
    void SetKeepAliveTimeOut(int serverTimeOutSeconds) override;
    void SaveCallSettings(TCallSettings& settings) override;
    void RestoreCallSettings(TCallSettings& settings) override;
    void NetworkDisconnect() override;
    [[noreturn]] void NetError(const std::string& action, int code) override;
    TZUZIrezav& Broker() override { return *this; }

protected:
    int FSocket = 0;

private:
    void Connect();
    // The keep-alive's wait (re)starts now, where timers run; StopPulse ends it.
    void StartPulse();
    void StopPulse();
    // The keep-alive interval, also while the timer waits for the rest of one.
    int PulseInterval() const;
    // The one place that reports a failure of connecting or calling: RPCBError, then
    // OnRPCBFailure, else raise (semRaise) or only record (semQuiet).
    void ReportFailure(const EBrokerError& e);

    std::string FBrokerVersion;
    bool FIsBackwardCompatibleConnection = true;
    bool FOldConnectionOnly = false;
    TSecret FAccessVerifyCodes;
    bool FClearParameters = true;
    bool FClearResults = true;
    bool FConnected = false;
    bool FConnecting = false;
    std::string FCurrentContext;
    // The context in force when the broker gave up a lost connection: its next full connect
    // creates it again. Empty after the program's own disconnect.
    std::string FLostContext;
    bool FDebugMode = false;
    int FListenerPort = 9200;
    // A member that also counts among the broker's Components(): it leaves that list when it
    // is destroyed, before the component base would release what the list still holds.
    TParams FParams{this};
    TStringList FResults;
    std::string FRemoteProcedure;
    std::string FRpcVersion;
    std::string FServer;
    int FRPCTimeLimit = MIN_RPCTIMELIMIT;
    std::unique_ptr<QTimer> FPulse;
    bool FPulseUsable = false;  // the thread has an event loop for the timer
    int64_t FLastCallMs = 0;    // when the last call ended (the keep-alive's wait began)
    bool FPulseRest = false;    // the timer waits for the rest of an interval ...
    int FPulseFull = 0;         // ... whose length is this
    std::thread::id FThread;
    bool FKernelLogIn = true;
    std::unique_ptr<TOrvelLogin> FLogIn;
    std::unique_ptr<TOrvelUser> FUser;
    TShowErrorMsgs FShowErrorMsgs = semRaise;
    size_t FMaxReplySize = 0;
    TTlsSettings FTls;
};

// Starts a program (no command line of its own); 0 when it started, else an error code.
int ProcessExecute(const std::string& command, uint16_t cShow);
// ShowApplicationAndFocusOK, AuthenticateUser and GetBrokerInfo: SignonBroker.h.

// The process-wide connection lists: sorted by key, duplicate keys allowed. They exist exactly
// while at least one broker is recorded.
using TBrokerConnectionList = std::multimap<std::string, TZUZIrezav*>;
// Key: the broker's Socket as decimal text.
extern std::unique_ptr<TBrokerConnectionList> BrokerConnections;
// Key: Server + ":" + ListenerPort.
extern std::unique_ptr<TBrokerConnectionList> BrokerAllConnections;

void StoreConnection(TZUZIrezav& broker);
// True when another broker is still recorded with the same socket; false (NoMore) otherwise.
bool RemoveConnection(TZUZIrezav& broker);
// Removes every entry of the broker from both lists (a connect that failed after recording).
void RemoveAllConnections(TZUZIrezav& broker);
int ExistingSocket(TZUZIrezav& broker);
// Another broker recorded with the given socket (the connection broker shares), or none.
TZUZIrezav* BrokerWithSocket(int socket, const TZUZIrezav* except);

// Parameter index of the next call becomes a literal with value.
void SetLiteralParam(TParams& params, int index, const std::string& value);

// The keep-alive interval for a server time-out in seconds: 45 % of it when it is above 14,
// otherwise the current interval unchanged.
int PulseIntervalFor(int serverTimeOutSeconds, int currentInterval);

}  // namespace orvel

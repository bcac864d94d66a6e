// Shared connections, the application context and the keep-alive of the broker component.
#include "Hash.h"
#include "MessageBox.h"
#include "RpcSLogin.h"
#include "Trpcb.h"
#include "Wsockc.h"

#include <QTimer>
#include <algorithm>
#include <limits>

std::unique_ptr<TBrokerConnectionList> BrokerConnections;
std::unique_ptr<TBrokerConnectionList> BrokerAllConnections;

namespace {

// The text is built from the broker's current properties, so a later change of Server or
// ListenerPort gives another key than the one stored.
std::string AllConnectionsKey(TZUZIrezav& broker) { return broker.Server() + ":" + IntToStr(broker.ListenerPort()); }

// Deletes the first entry whose object is broker; true when one was deleted.
bool EraseFirst(TBrokerConnectionList& list, TZUZIrezav* broker) {
    // Entries are matched by address and not by key, so a broker is found even when its socket,
    // server or port changed after it was recorded. The price is a walk through the list.
    auto it = std::find_if(list.begin(), list.end(), [broker](const auto& e) { return e.second == broker; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

} // namespace

// Socket, Server and ListenerPort must have their final values here, as the keys are made from
// them. Storing a broker twice adds a second entry to both lists.
void StoreConnection(TZUZIrezav& broker) {
    if (!BrokerConnections) {
        try {
            BrokerConnections = std::make_unique<TBrokerConnectionList>();
            BrokerAllConnections = std::make_unique<TBrokerConnectionList>();
        } catch (const std::bad_alloc&) {
            BrokerConnections.reset();
            BrokerAllConnections.reset();
            // BrokerConnections is null at this point and is dereferenced below, so control must
            // not come back from this call.
            broker.PZKWinsock->NetError("store connection", 20005);
        }
    }
    // Each list is dropped on its own once it is empty, so this one can be missing while the other
    // exists.
    if (!BrokerAllConnections) BrokerAllConnections = std::make_unique<TBrokerConnectionList>();
    BrokerAllConnections->emplace(AllConnectionsKey(broker), &broker);
    BrokerConnections->emplace(IntToStr(broker.Socket()), &broker);
}

bool RemoveConnection(TZUZIrezav& broker) {
    bool result = false;
    if (BrokerConnections) {
        EraseFirst(*BrokerConnections, &broker);
        // Counted after the broker's own entry is gone, and under its current Socket, which must
        // therefore still be the recorded one. With two brokers on socket 412, the first removal
        // gives true and the second false.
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
    for (auto* list : {&BrokerConnections, &BrokerAllConnections}) {
        if (!*list) continue;
        // Each pass deletes one entry, so a broker recorded more than once goes completely.
        while (EraseFirst(**list, &broker)) {
        }
        if ((*list)->empty()) list->reset();
    }
}

int ExistingSocket(TZUZIrezav& broker) { return broker.Socket(); }

TZUZIrezav* BrokerWithSocket(int socket, const TZUZIrezav* except) {
    // Socket 0 stands for no connection and matches nobody.
    if (!BrokerConnections || socket == 0) return nullptr;
    const auto [first, last] = BrokerConnections->equal_range(IntToStr(socket));
    for (auto it = first; it != last; ++it)
        if (it->second != except) return it->second;
    return nullptr;
}

void SetLiteralParam(TParams& params, int index, const std::string& value) {
    TParamRecord& p = params[index];
    p.PType = literal;
    p.Value = value;
}

// The call runs on a temporary broker that borrows this one's socket and transport, so the
// parameters, results and remote procedure the program has set here stay untouched.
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
    try {
        // Only the reply "1" counts as success; any other reply leaves the broker without a
        // current context.
        if (temp->strCall() == "1") {
            result = true;
            FCurrentContext = strContext;
        } else {
            FCurrentContext.clear();
        }
    } catch (const EBrokerError& e) {
        FCurrentContext.clear();
        // A refusal for lack of access is an ordinary false result; every other broker error goes
        // on to the caller.
        if (e.Message.find("does not have access to option") == std::string::npos) throw;
        result = false;
    }
    // Under semQuiet the failure is only recorded in the temporary broker, so its text is handed
    // on before that broker goes. An empty text does not overwrite an earlier one.
    if (!temp->RPCBError.empty()) RPCBError = temp->RPCBError;
    return result;
}

int PulseIntervalFor(int serverTimeOutSeconds, int currentInterval) {
    if (serverTimeOutSeconds <= MINIMUM_TIMEOUT) return currentInterval;
    // Seconds times 1000 times 45 / 100 shortens to seconds * 10 * 45: 180 seconds give 81000 ms,
    // 15 give 6750. The product is formed in 64 bits and capped, since it passes the int range
    // above 4772185 seconds.
    const long long ms = static_cast<long long>(serverTimeOutSeconds) * 10 * PULSE_PERCENTAGE;
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

// Errors of GetUserInfo reach the caller, as it runs outside the try; a broker error of the second
// call is only shown. The first result line is the server time-out in seconds, and without one the
// interval stays.
void GetBrokerInfo(TZUZIrezav& connectedBroker) {
    GetUserInfo(connectedBroker);
    try {
        connectedBroker.SetRemoteProcedure("PZK GET BROKER INFO");
        connectedBroker.Call();
        const TStringList& r = connectedBroker.Results();
        if (r.Count() > 0) {
            QTimer& pulse = connectedBroker.Pulse();
            pulse.setInterval(PulseIntervalFor(StrToInt(r[0]), pulse.interval()));
        }
    } catch (const EBrokerError& e) {
        ShowMessageBox("A problem was encountered getting Broker information.  " + e.Message, "", mbOK);
    }
}

// The keep-alive borrows the program's own broker between two calls, so the procedure, version,
// parameters and clear flag are saved and put back on every way out, exceptions included.
void TZUZIrezav::DoPulseOnTimer(void* /*sender*/) {
    const bool savedClear = FClearParameters;
    TParams savedParams(nullptr);
    savedParams.Assign(*FParams);
    const std::string savedProc = FRemoteProcedure;
    const std::string savedVersion = FRpcVersion;
    auto restore = [&] {
        // The flag goes back before the parameters, so nothing its setter does can undo the
        // restored list.
        SetClearParameters(savedClear);
        FParams->Assign(savedParams);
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
            // The handler runs before the restore: it still sees the keep-alive's procedure and
            // version, and parameters it sets are overwritten afterwards.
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

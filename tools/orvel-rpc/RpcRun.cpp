#include "RpcRun.h"

#include "Exceptions.h"
#include "OrvelVersion.h"
#include "RpcOutput.h"
#include "Trpcb.h"
#include "TrpcbError.h"
#include "Wsockc.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <ostream>

using namespace orvel;

namespace {

void PrintResult(const std::string& result, const RpcArgs& a, std::ostream& out) {
    if (a.Json) {
        out << JsonResult(result);
    } else if (a.Raw) {
        out.write(result.data(), static_cast<std::streamsize>(result.size()));
    } else {
        for (const auto& line : TerminalLines(result)) out << line << '\n';
    }
    out.flush();
}

int Fail(const RpcFailure& f, const RpcArgs& a, std::ostream& out, std::ostream& err) {
    if (a.Json) {
        out << JsonError(f);
        out.flush();
    } else {
        err << ErrorMessage(f);
    }
    return 1;
}

long long MedianMicroseconds(std::vector<long long> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int Run(const RpcArgs& a, std::ostream& out, std::ostream& err) {
    // The codes are read before anything connects, so that a bad file is a usage error.
    const std::string codes = a.AvFile ? ReadAccessVerify(*a.AvFile) : std::string();

    TZUZIrezav broker(nullptr);
    broker.SetKernelLogIn(false);
    if (a.Server) broker.SetServer(*a.Server);
    if (a.Port) broker.SetListenerPort(*a.Port);
    if (a.TimeOut) broker.SetRPCTimeLimit(*a.TimeOut);
    broker.SetOldConnectionOnly(a.CallbackOnly);
    broker.SetIsBackwardCompatibleConnection(!a.SingleOnly);
    if (!codes.empty()) broker.SetAccessVerifyCodes(codes);
    broker.LogIn().Division = a.Division;
    if (a.Tls) {
        TTlsSettings tls = broker.Tls();
        tls.Required = true;
        tls.Invalid.clear();  // the setting is not used for this call
        if (a.TlsCaFile) tls.CAFile = *a.TlsCaFile;
        broker.SetTls(tls);
    }

    bool connecting = true;
    try {
        broker.SetConnected(true);
        connecting = false;
        if (a.Context && !broker.CreateContext(*a.Context)) {
            std::string text = "The server did not grant the application context \"" + *a.Context + "\".";
            if (!broker.RPCBError.empty()) text += "\n" + broker.RPCBError;
            return Fail(RpcFailure{text, "", {}, "", "", 0}, a, out, err);
        }
        std::string result;
        std::vector<long long> times;
        for (int i = 0; i < a.Repeat; ++i) {
            broker.SetRemoteProcedure(a.Procedure);
            broker.SetRpcVersion(a.RpcVersion);
            FillParams(a.Params, broker.Param());
            const auto t0 = std::chrono::steady_clock::now();
            result = broker.strCall();
            const auto t1 = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
        }
        PrintResult(result, a, out);
        if (a.Repeat > 1) err << "median time per call: " << MedianMicroseconds(times) << " us\n";
        return 0;
    } catch (const EBrokerError& e) {
        // RPCBError holds the message and, after a line feed, the login's error text.
        RpcFailure f{broker.RPCBError.empty() ? e.Message : broker.RPCBError, e.Action, e.Code, e.Mnemonic, "", 0};
        // A failure of the connection itself (not a refusal or an M error on an open one) names
        // where it went: the transport says whether its connection is still open and idle.
        if (connecting || broker.PZKWinsock->State() != TConnectionState::Open) {
            f.Server = broker.Server();
            f.Port = broker.ListenerPort();
        }
        return Fail(f, a, out, err);
    } catch (const Exception& e) {
        return Fail(RpcFailure{e.Message, "", {}, "", "", 0}, a, out, err);
    }
}

} // namespace

int RunRpc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const RpcArgs a = ParseRpcArgs(args);
        if (a.Help) {
            out << kRpcUsage;
            return 0;
        }
        if (a.Version) {
            out << "orvel-rpc " ORVEL_VERSION " (broker " << CURRENT_RPC_VERSION << ")\n";
            return 0;
        }
        return Run(a, out, err);
    } catch (const RpcUsageError& e) {
        err << "orvel-rpc: " << e.Message << "\n(see orvel-rpc --help)\n";
        return 2;
    } catch (const std::bad_alloc&) {
        err << "orvel-rpc: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        err << ErrorMessage(RpcFailure{std::string("unexpected error: ") + e.what(), "", {}, "", "", 0});
        return 1;
    } catch (...) {
        err << "orvel-rpc: unexpected error\n";
        return 1;
    }
}

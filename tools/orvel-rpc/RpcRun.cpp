#include "RpcRun.h"

#include "Exceptions.h"
#include "Trpcb.h"
#include "TrpcbError.h"

#include <algorithm>
#include <chrono>
#include <ostream>

namespace {

void PrintResult(const std::string& result, bool raw, std::ostream& out) {
    if (raw) {
        out.write(result.data(), static_cast<std::streamsize>(result.size()));
    } else {
        for (const auto& line : TStringList::SplitLines(result)) out << line << '\n';
    }
    out.flush();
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

    try {
        broker.SetConnected(true);
        if (a.Context && !broker.CreateContext(*a.Context)) {
            err << "The server did not grant the application context \"" << *a.Context << "\".";
            if (!broker.RPCBError.empty()) err << '\n' << broker.RPCBError;
            err << '\n';
            return 1;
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
        PrintResult(result, a.Raw, out);
        if (a.Repeat > 1) err << "median time per call: " << MedianMicroseconds(times) << " us\n";
        return 0;
    } catch (const EBrokerError& e) {
        // RPCBError holds the message and, after a line feed, the login's error text.
        err << (broker.RPCBError.empty() ? e.Message : broker.RPCBError) << '\n';
        return 1;
    } catch (const Exception& e) {
        err << e.Message << '\n';
        return 1;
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
            out << "orvel-rpc 1.0.0 (broker " << CURRENT_RPC_VERSION << ")\n";
            return 0;
        }
        return Run(a, out, err);
    } catch (const RpcUsageError& e) {
        err << "orvel-rpc: " << e.Message << "\n(see orvel-rpc --help)\n";
        return 2;
    }
}

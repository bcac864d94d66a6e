#include "RpcRun.h"

#include "Exceptions.h"
#include "OrvelVersion.h"
#include "Pzkut1.h"
#include "RpcBroker.h"
#include "RpcCheck.h"
#include "RpcOutput.h"
#include "Pzkut1.h"
#include "RpcStatus.h"
#include "SettingsTable.h"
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

int Fail(const RpcFailure& f, RpcStatus status, bool json, std::ostream& out, std::ostream& err) {
    if (json) {
        out << JsonError(f);
        out.flush();
    } else {
        err << ErrorMessage(f);
    }
    return status;
}

// A failure that is not the broker's, at the server and port of the run.
RpcFailure PlainFailureAt(std::string step, std::string mnemonic, std::string text, const std::string& server,
                          int port) {
    RpcFailure f = PlainFailure(std::move(step), std::move(mnemonic), std::move(text));
    f.Server = server;
    f.Port = port;
    return f;
}

// Every call's time limit is at least the broker's smallest; one given below it is raised to it,
// and that is said.
void NoteTimeLimit(const RpcArgs& a, bool calls, std::ostream& err) {
    if (!a.TimeOut || *a.TimeOut >= MIN_RPCTIMELIMIT || !calls) return;
    err << "orvel-rpc: -t " << *a.TimeOut << " is below the broker's smallest time limit of a call, "
        << MIN_RPCTIMELIMIT << " s: each call may wait up to " << MIN_RPCTIMELIMIT << " s"
        << (a.Check ? " (the check's other steps end after " + std::to_string(*a.TimeOut) + " s)" : std::string())
        << "\n";
}

// --check: a codes file that cannot be used is its first failed step.
int Check(const RpcArgs& a, std::ostream& out, std::ostream& err) {
    std::optional<TCodesFailure> codesFailure;
    TSecret codes;
    try {
        if (a.AvFile) codes = ReadAccessVerify(*a.AvFile);
    } catch (const RpcCodesError& e) {
        codesFailure = TCodesFailure{PlainFailure("codes file", "CODES_FILE", e.Message), kExitOther};
    } catch (const RpcUsageError& e) {
        codesFailure = TCodesFailure{PlainFailure("codes file", StatusName(kExitUsage), e.Message), kExitUsage};
    }
    if (!a.Quiet) NoteTimeLimit(a, !codes.Empty(), err);
    return RunCheck(a, codes.View(), codesFailure ? &*codesFailure : nullptr, out);
}

const char* const kNoCodesText =
    "No codes were given: the server asks for an access and a verify code (--av FILE, or --av - to type them).";

long long MedianMicroseconds(std::vector<long long> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int Run(const RpcArgs& a, std::ostream& out, std::ostream& err) {
    if (a.Check) return Check(a, out, err);
    // Without the machine's settings (they may ask for TLS) nothing connects.
    try {
        RequireMachineSettings();
    } catch (const EBrokerError& e) {
        return Fail(BrokerFailure(e), StatusOf(e), a.Json, out, err);
    }
    // The codes are read before anything connects, so that a bad file is refused first.
    TSecret codes = a.AvFile ? ReadAccessVerify(*a.AvFile) : TSecret();
    const bool haveCodes = !codes.Empty();
    NoteTimeLimit(a, true, err);

    TZUZIrezav broker(nullptr);
    ConfigureBroker(broker, a, codes.View());
    codes.Clear();  // the broker holds them until the sign-on
    if (a.Server) broker.SetServer(*a.Server);
    if (a.Port) broker.SetListenerPort(*a.Port);

    bool connecting = true;
    try {
        broker.SetConnected(true);
        connecting = false;
        // Signed on: the codes are not needed again (a lost connection ends the run).
        broker.SetAccessVerifyCodes({});
        if (a.Context) {
            if (std::optional<RpcFailure> refused = CreateRunContext(broker, *a.Context)) {
                refused->Server = broker.Server();
                refused->Port = broker.ListenerPort();
                return Fail(*refused, kExitContextRefused, a.Json, out, err);
            }
        }
        if (a.Repeat == 1 && !a.Json) {
            // The result goes out as it arrives, so memory does not grow with it.
            broker.SetRemoteProcedure(a.Procedure);
            broker.SetRpcVersion(a.RpcVersion);
            FillParams(a.Params, broker.Param());
            TReplyPrinter printer(out, a.Raw);
            broker.StreamCall(printer);
            return 0;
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
        RpcFailure f = BrokerFailure(e);
        if (!broker.RPCBError.empty()) f.Text = broker.RPCBError;
        f.Server = broker.Server();
        f.Port = broker.ListenerPort();
        // A failure of the connection itself (not a refusal or an M error on an open one) names
        // where it went: the transport says whether its connection is still open and idle.
        f.Connecting = connecting || broker.PZKWinsock->State() != TConnectionState::Open;
        const RpcStatus status = StatusOf(e);
        if (status == kExitSignonRefused && !haveCodes) f.Text = std::string(kNoCodesText) + "\n" + f.Text;
        return Fail(f, status, a.Json, out, err);
    } catch (const Exception& e) {
        return Fail(PlainFailureAt(connecting ? "connect" : "call", StatusName(kExitOther), e.Message, broker.Server(),
                                   broker.ListenerPort()),
                    kExitOther, a.Json, out, err);
    }
}

// Whether the command line asks for JSON: known before it is parsed, so that a usage error is
// written as JSON too.
bool AsksForJson(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--json") return true;
    }
    return false;
}

} // namespace

int RunRpc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const bool json = AsksForJson(args);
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
        if (json) return Fail(PlainFailure("usage", StatusName(kExitUsage), e.Message), kExitUsage, true, out, err);
        err << "orvel-rpc: " << e.Message << "\n(see orvel-rpc --help)\n";
        return kExitUsage;
    } catch (const RpcCodesError& e) {
        return Fail(PlainFailure("codes file", "CODES_FILE", e.Message), kExitOther, json, out, err);
    } catch (const Exception& e) {
        // Out of the broker's set-up: a number setting of the machine's file it cannot read.
        return Fail(PlainFailure("settings", "SETTING",
                                 SettingsFilePath(HKLM) + ": " + e.Message + " (a number setting of [" + kBrokerKey +
                                     "] cannot be read)"),
                    kExitOther, json, out, err);
    } catch (const std::bad_alloc&) {
        err << "orvel-rpc: out of memory\n";
        return kExitOther;
    } catch (const std::exception& e) {
        err << ErrorMessage(PlainFailure("", "", std::string("unexpected error: ") + e.what()));
        return kExitOther;
    } catch (...) {
        err << "orvel-rpc: unexpected error\n";
        return kExitOther;
    }
}

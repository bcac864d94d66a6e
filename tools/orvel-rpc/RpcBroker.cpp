/*
 * Applies the parsed options to a broker and asks it for an application context. ConfigureBroker
 * lets RunTls lay the run's TLS options over the broker's own settings.
 */
#include "RpcBroker.h"

#include "RpcStatus.h"
#include "TrpcbError.h"

using namespace orvel;

TTlsSettings RunTls(const TTlsSettings& machine, const RpcArgs& a) {
    TTlsSettings tls = machine;
    // Without --tls or --tls-ca the machine's settings stay as they are, Invalid included.
    if (!a.Tls) return tls;
    tls.Required = true;
    tls.Invalid.clear();  // the setting is not used for this run
    if (a.TlsCaFile) tls.CAFile = *a.TlsCaFile;
    return tls;
}

void ConfigureBroker(TZUZIrezav& broker, const RpcArgs& a, std::string_view codes) {
    broker.SetKernelLogIn(false);
    if (a.TimeOut) broker.SetRPCTimeLimit(*a.TimeOut);
    broker.SetOldConnectionOnly(a.CallbackOnly);
    broker.SetIsBackwardCompatibleConnection(!a.SingleOnly);
    if (!codes.empty()) broker.SetAccessVerifyCodes(codes);
    broker.LogIn().Division = a.Division;
    broker.SetTls(RunTls(broker.Tls(), a));
}

// Nothing returned means the context was granted. A plain false and a server error both become the
// context failure, with a code only if the exception had a nonzero one; other broker errors pass
// on to the caller.
std::optional<RpcFailure> CreateRunContext(TZUZIrezav& broker, const std::string& context) {
    std::string why;
    std::optional<int> code;
    try {
        if (broker.CreateContext(context)) return std::nullopt;
        why = broker.RPCBError;
    } catch (const EBrokerError& e) {
        // The server's refusal of the call ("The context '...' does not exist on server.").
        if (StatusOf(e) != kExitServerError) throw;
        why = e.Message;
        if (e.Code != 0) code = e.Code;
    }
    std::string text = "The server did not grant the application context \"" + context + "\".";
    if (!why.empty()) text += "\n" + why;
    RpcFailure f = PlainFailure("context", StatusName(kExitContextRefused), text);
    f.Code = code;
    return f;
}

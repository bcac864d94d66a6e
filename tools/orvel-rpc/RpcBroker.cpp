/*
 * Copies the parsed options onto a broker before it connects; the TLS part is a separate function
 * so that the check can apply the same rule.
 */
#include "RpcBroker.h"

using namespace orvel;

TTlsSettings RunTls(const TTlsSettings& machine, const RpcArgs& a) {
    TTlsSettings tls = machine;
    // Without --tls the machine's settings pass through whole, Invalid included.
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

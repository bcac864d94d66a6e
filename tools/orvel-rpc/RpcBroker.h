// The broker as orvel-rpc's options set it up: no sign-on window, the codes, the division, the
// time limit, the connection modes and TLS. Server and port are left to the caller.
#pragma once
#include "RpcArgs.h"
#include "RpcOutput.h"
#include "Trpcb.h"

#include <optional>
#include <string>

void ConfigureBroker(orvel::TZUZIrezav& broker, const RpcArgs& a, std::string_view codes);
// The TLS settings of one run: the machine's, or TLS required (--tls) with --tls-ca's CA file.
orvel::TTlsSettings RunTls(const orvel::TTlsSettings& machine, const RpcArgs& a);

// Creates the application context on the signed-on broker: nothing when the server granted it;
// the failure (exit status 10, action "context") when it refused it or does not know it. A
// broker error of another kind (a lost connection, a time-out) is raised.
std::optional<RpcFailure> CreateRunContext(orvel::TZUZIrezav& broker, const std::string& context);

// The broker as orvel-rpc's options set it up: no sign-on window, the codes, the division, the
// time limit, the connection modes and TLS. Server and port are left to the caller.
#pragma once
#include "RpcArgs.h"
#include "Trpcb.h"

#include <string>

void ConfigureBroker(orvel::TZUZIrezav& broker, const RpcArgs& a, std::string_view codes);
// The TLS settings of one run: the machine's, or TLS required (--tls) with --tls-ca's CA file.
orvel::TTlsSettings RunTls(const orvel::TTlsSettings& machine, const RpcArgs& a);

// Runs one orvel-rpc invocation: connects a broker (signing on without a window), creates the
// context when asked, makes the call and prints the result.
#pragma once
#include "RpcArgs.h"

#include <iosfwd>

// Exit status: 0 success, 1 broker error (message on err), 2 usage error.
int RunRpc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

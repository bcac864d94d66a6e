// Runs one orvel-rpc invocation: connects a broker (signing on without a window), creates the
// context when asked, makes the call and prints the result.
#pragma once
#include "RpcArgs.h"

#include <iosfwd>

// The exit status (RpcStatus.h): 0 success, else the kind of the failure, whose message goes to
// err (with --json, the JSON object to out).
int RunRpc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// orvel-rpc --check: the way to the server, step by step, for the server the window programs
// would take (-s and -p, else each entry of the server list): name lookup, TCP connect, TLS when
// it is set, the broker handshake in each mode and, with codes, the sign-on. Each step is one
// line that says in words what failed and what to do; no code is ever written. With --json each
// step is a JSON object and a summary follows (RpcOutput.h); with -q nothing is written.
#pragma once
#include "RpcArgs.h"
#include "RpcOutput.h"
#include "RpcStatus.h"

#include <iosfwd>
#include <string>

// The codes file could not be used: its step fails first, with the status of its failure (a
// usage error, or a file that cannot be read or is readable by others).
struct TCodesFailure {
    RpcFailure Failure;
    RpcStatus Status = kExitOther;
};

// Writes the report to out; the result is 0 when every step passed, else the exit status
// (RpcStatus.h) of the first step that failed. codesFailure: the codes file could not be used,
// or nullptr.
int RunCheck(const RpcArgs& a, std::string_view codes, const TCodesFailure* codesFailure, std::ostream& out);

// The command line of orvel-rpc:
//   orvel-rpc [OPTIONS] PROCEDURE [PARAM ...]
// PARAM, one per parameter slot, in order:
//   literal:TEXT  reference:TEXT  stream:TEXT  empty  undefined
//   list:SUB=VALUE  global:SUB=VALUE   one entry; each following +SUB=VALUE adds an entry to the
//                                       same slot; "list:" alone is a list without entries
#pragma once
#include "TrpcbParams.h"

#include <optional>
#include <string>
#include <vector>

struct RpcParamArg {
    orvel::TParamType Type = orvel::undefined;
    std::string Value;
    std::vector<std::pair<std::string, std::string>> Entries;
};

struct RpcArgs {
    std::optional<std::string> Server;
    std::optional<int> Port;
    std::string RpcVersion = "0";
    std::optional<int> TimeOut;
    bool CallbackOnly = false;
    bool SingleOnly = false;
    int Repeat = 1;
    bool Raw = false;
    bool Json = false;
    std::optional<std::string> AvFile;  // "-" is standard input
    std::string Division;
    std::optional<std::string> Context;
    bool Tls = false;                      // TLS required for this call, whatever the setting
    std::optional<std::string> TlsCaFile;  // the CAs to trust instead of TLSCAFile (implies Tls)
    bool Help = false;
    bool Version = false;
    std::string Procedure;
    std::vector<RpcParamArg> Params;
};

// Thrown for a usage error; the message names the bad argument.
struct RpcUsageError {
    std::string Message;
};

RpcArgs ParseRpcArgs(const std::vector<std::string>& args);
// Fills the parameter list, slot i from Params[i].
void FillParams(const std::vector<RpcParamArg>& params, orvel::TParams& into);
// Reads "access;verify" from the file (or standard input for "-"; on a terminal the two codes are
// asked for with echo off): the first line, without its line break, in upper case (as the
// sign-on window sends the codes). Throws RpcUsageError when it cannot be read or has no ";".
std::string ReadAccessVerify(const std::string& file);

extern const char* const kRpcUsage;

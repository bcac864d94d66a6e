// The command line of orvel-rpc:
//   orvel-rpc [OPTIONS] PROCEDURE [PARAM ...]
// PARAM, one per parameter slot, in order:
//   literal:TEXT  reference:TEXT  stream:TEXT  empty  undefined
//   list:SUB=VALUE  global:SUB=VALUE   one entry; each following +SUB=VALUE adds an entry to the
//                                       same slot; "list:" alone is a list without entries
#pragma once
#include "Secret.h"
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
    bool Check = false;                    // check the way to the server instead of calling
    bool Quiet = false;                    // with Check: write nothing, only the exit status
    bool Help = false;
    bool Version = false;
    std::string Procedure;
    std::vector<RpcParamArg> Params;
};

// Thrown for a usage error; the message names the bad argument.
struct RpcUsageError {
    std::string Message;
};

// Thrown for a codes file that cannot be used: missing or unreadable (with the system's reason),
// or readable by others than its owner.
struct RpcCodesError {
    std::string Message;
};

RpcArgs ParseRpcArgs(const std::vector<std::string>& args);
// Fills the parameter list, slot i from Params[i].
void FillParams(const std::vector<RpcParamArg>& params, orvel::TParams& into);
// Reads "access;verify" from the file (or standard input for "-"; on a terminal the two codes are
// asked for with echo off): the first line, without its line break, in upper case (as the
// sign-on window sends the codes). Throws RpcCodesError when the file cannot be read or when its
// permissions let its group or others read it (as ssh refuses such a key), RpcUsageError when
// its first line has no ";" or is longer than kMaxCodesLine bytes.
orvel::TSecret ReadAccessVerify(const std::string& file);
inline constexpr size_t kMaxCodesLine = 1024;

extern const char* const kRpcUsage;

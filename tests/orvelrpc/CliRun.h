// Runs orvel-rpc in-process against a simulated server and keeps what it wrote.
#pragma once
#include "ProcedureGroups.h"
#include "RpcRun.h"

#include <sstream>
#include <string>
#include <vector>

struct CliResult {
    int rc;
    std::string out, err;
};

// orvel-rpc args...
inline CliResult RunCli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int rc = RunRpc(args, out, err);
    return {rc, out.str(), err.str()};
}

// orvel-rpc -s 127.0.0.1 -p <the server's port> args...
inline CliResult RunCli(const MServer& server, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-s", "127.0.0.1", "-p", std::to_string(server.Port())};
    all.insert(all.end(), args.begin(), args.end());
    return RunCli(all);
}

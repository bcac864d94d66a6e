// Runs orvel-rpc in-process against a simulated server and keeps what it wrote.
#pragma once
#include "ProcedureGroups.h"
#include "RefusedPort.h"
#include "RpcRun.h"

#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

// Writes a codes file ("access;verify" and a line feed) with the permissions given (orvel-rpc
// takes only a file that its owner alone may read) and returns its path.
inline std::string WriteCodesFile(const std::string& path, const std::string& codes, mode_t mode = 0600) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return path;
    const std::string line = codes + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::fchmod(fd, mode);
    ::close(fd);
    return path;
}


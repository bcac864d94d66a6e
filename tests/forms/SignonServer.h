// An in-process simulated server whose sign-on procedures answer what a test scripts, and
// which records what the client sent (codes decoded as the server reads them).
#pragma once
#include "MServer.h"
#include "ProcedureGroups.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class SignonServer {
public:
    using Lines = std::vector<std::string>;
    SignonServer();
    ~SignonServer();

    // Replies (set before connecting).
    Lines Setup = {"ORVELTEST", "ROU", "VAH", "9200", "", "0"};
    Lines Intro = {"Welcome to the ORVEL test server", "Help: www.orvel.test"};
    // "KVY AV CODE": one reply per call; the last one repeats.
    std::vector<Lines> AVCode = {{"42", "0", "0", "", "", "0"}};
    Lines DivisionGet = {"0"};
    Lines DivisionSet = {"1"};
    std::vector<Lines> CVC = {{"0"}};
    Lines AVHelp = {"Your code must be 8 to 20 characters."};
    Lines UserInfo = {"42", "TESTER,ONE", "One Tester", "512", "Clerk", "IT", "", "300"};

    int Port() const { return server_.Port(); }
    // Faults of the server's calls (MServer::SetFaults).
    void SetFaults(const TMFaults& faults) { server_.SetFaults(faults); }

    // What arrived.
    std::vector<std::string> AVCodesDecoded() const;   // access + ";" + verify as the server reads them
    std::vector<std::string> AVCodesRaw() const;       // the parameter as sent
    std::vector<Lines> CVCDecoded() const;             // old, new, confirm
    std::vector<std::string> DivisionsSet() const;
    int AVHelpCalls() const;
    std::vector<std::string> Procedures() const;       // every procedure called, in order

private:
    MServer server_{QJsonObject{}, ProcedureGroups()};
    mutable std::mutex m_;
    size_t avCalls_ = 0, cvcCalls_ = 0;
    std::vector<std::string> avDecoded_, avRaw_, divSet_, procs_;
    std::vector<Lines> cvcDecoded_;
    int helpCalls_ = 0;
};

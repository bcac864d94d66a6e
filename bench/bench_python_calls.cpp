// 10,000 small calls from Python (orvel.Broker.call, returning the reply's lines as str) against
// the same calls from C++ through the broker (TZUZIrezav::Call into Results), both against the
// simulated server in this process, each in a fresh child process that times its loop of calls
// only. The Python side is bench_python_calls.py under Debian's interpreter with this build's
// package orvel. Medians of 9 runs of each, taking turns (and turns at going first); prints both
// and the ratio beside the target (Python at most 1.3 times C++); exits non-zero when it is missed.
#include "BenchProcess.h"
#include "BenchResponder.h"
#include "MServer.h"
#include "MessageBox.h"
#include "ProcedureGroups.h"
#include "ProgramStart.h"
#include "Trpcb.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

using namespace orvel;

namespace {

constexpr int kCalls = 10000;
constexpr double kTarget = 1.3;

int ChildCxx(int argc, char** argv, int port) {
    QCoreApplication app(argc, argv);
    SetProgramStarter([](const ProgramStartRequest&) { return 2; });
    TZUZIrezav broker(nullptr);
    broker.SetServer("127.0.0.1");
    broker.SetListenerPort(port);
    broker.SetKernelLogIn(false);
    broker.SetRemoteProcedure("ZZ ECHO");
    SetLiteralParam(broker.Param(), 0, "warm");
    broker.Call();  // connects; the server signs every client on
    const double t0 = BenchSeconds();
    for (int i = 0; i < kCalls; ++i) {
        broker.SetRemoteProcedure("ZZ ECHO");
        SetLiteralParam(broker.Param(), 0, "12345");
        broker.Call();
        if (broker.Results().Count() != 1) return 2;
    }
    std::printf("%.9f\n", BenchSeconds() - t0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--cxx") == 0) return ChildCxx(argc, argv, std::atoi(argv[2]));
#ifndef ORVEL_PYTHON
    std::printf("the Python binding is not built (python3-dev, pybind11-dev)\n");
    return 2;
#else
    QTemporaryDir settings;
    qputenv("ORVEL_SETTINGS_DIR", settings.path().toLocal8Bit());
    qputenv("PYTHONPATH", ORVEL_PYTHON_DIR);
    qputenv("PYTHONDONTWRITEBYTECODE", "1");
    QCoreApplication app(argc, argv);
    // No users: the server signs every client on.
    MServer server{QJsonObject{}, ProcedureGroups()};
    server.Start(0);
    const std::string port = std::to_string(server.Port());
    const std::vector<std::string> python{ORVEL_SOURCE_DIR "/bench/bench_python_calls.py", port};

    constexpr int kRuns = 9;
    std::vector<double> cxx, py;
    for (int run = 0; run < kRuns; ++run) {
        if (run % 2) {
            py.push_back(BenchRunChild(python, ORVEL_PYTHON).at(0));
            cxx.push_back(BenchRunChild({"--cxx", port}).at(0));
        } else {
            cxx.push_back(BenchRunChild({"--cxx", port}).at(0));
            py.push_back(BenchRunChild(python, ORVEL_PYTHON).at(0));
        }
    }
    server.Stop();
    const double c = BenchMedian(cxx), p = BenchMedian(py), ratio = p / c;
    std::printf("10,000 small calls: Python %.1f ms (%.2f us a call), C++ %.1f ms (%.2f us a call), ratio %.2f "
                "(target <= %.2f) %s\n",
                p * 1e3, p * 1e6 / kCalls, c * 1e3, c * 1e6 / kCalls, ratio, kTarget,
                ratio <= kTarget ? "ok" : "MISSED");
    return ratio <= kTarget ? 0 : 1;
#endif
}

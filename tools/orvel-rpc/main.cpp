// orvel-rpc: one remote procedure call from the command line, for IT staff and scripts.
#include "RpcRun.h"

#include <QCoreApplication>
#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunRpc(args, std::cout, std::cerr);
}

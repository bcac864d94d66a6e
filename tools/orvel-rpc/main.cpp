// orvel-rpc: one remote procedure call from the command line, for IT staff and scripts.
#include "CoreDumps.h"
#include "ProcessMemory.h"
#include "RpcRun.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

int main(int argc, char** argv) {
    // Before anything else: the codes it reads and sends must not reach a core file.
    orvel::ProtectProcessMemory(orvel::CoreDumpsAllowed);
    // Whatever escapes (even from the application object) ends in a message and status 1, never
    // in an abort.
    try {
        QCoreApplication app(argc, argv);
        std::vector<std::string> args(argv + 1, argv + argc);
        return RunRpc(args, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::fputs("orvel-rpc: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvel-rpc: unexpected error: %s\n", e.what());
    } catch (...) {
        std::fputs("orvel-rpc: unexpected error\n", stderr);
    }
    return 1;
}

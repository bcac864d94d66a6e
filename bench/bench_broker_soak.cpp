// Soak run of one broker against the in-process simulated server: 100,000 small calls and
// 1,000 connect/sign-on/disconnect cycles in ten equal slices. Prints the call rate and fails
// when open descriptors or resident memory grow between the first and the last slice.
// Under AddressSanitizer run it with ASAN_OPTIONS=quarantine_size_mb=0: the sanitizer's
// quarantine of freed memory otherwise shows as growth.
#include "MServer.h"
#include "MessageBox.h"
#include "ProcedureGroups.h"
#include "ProgramStart.h"
#include "Trpcb.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

using namespace orvel;

namespace {

// Lists the process's own descriptor folder. With only standard input, output and error open,
// readdir() yields six entries, and taking off three leaves 3.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3;  // ".", ".." and the folder's own descriptor
}

// Takes the number from the kernel's "VmRSS:" line: substr(6) drops the label, and stol skips the
// blanks and stops before the unit, so "VmRSS:   5120 kB" gives 5120. Without such a line the
// result is -1.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The lambda holds its own copy of the lines, so the procedure can answer long after the caller's
// list is gone. It ignores the call's parameters.
void Register(MServer& s, const std::string& name, std::vector<std::string> lines) {
    s.Register(name, TMProcedure{TMAccess::SignOn, false, [lines](TMCall&) { return TMReply::Lines(lines); }});
}

} // namespace

int main(int argc, char** argv) {
    // Declared first and so destroyed last: the folder outlives the server and the broker declared
    // below.
    QTemporaryDir settings;
    qputenv("ORVEL_SETTINGS_DIR", settings.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    SetMessageBoxHandler([](const MessageBoxRequest& r) {
        std::fprintf(stderr, "message: %s\n", r.Text.c_str());
        return int(mrOk);
    });
    SetProgramStarter([](const ProgramStartRequest&) { return 2; });

    MServer server{QJsonObject{}, ProcedureGroups()};
    Register(server, "KVY SIGNON SETUP", {"SRV", "VOL", "UCI", "9200", "", "0", "DOMAIN", "0"});
    // Accepts the sign-on only when the decrypted first parameter equals the codes given to the
    // broker below; the two literals must stay the same.
    server.Register("KVY AV CODE", TMProcedure{TMAccess::SignOn, true, [](TMCall& c) {
                        return c.server.DecryptText(c.Value(0)) == "soak;run" ? TMReply::Lines({"5", "0", "0", "", "", "0"})
                                                                              : TMReply::Lines({"0", "0", "0", "no"});
                    }});
    Register(server, "KVY DIVISION GET", {"0"});
    // The second line is the user name that each connect cycle checks for.
    Register(server, "KVY GET USER INFO", {"5", "SOAK,USER", "Soak User", "512", "T", "S", "EN", "300"});
    Register(server, "PZK GET BROKER INFO", {"300"});
    Register(server, "PZK CREATE CONTEXT", {"1"});
    server.Register("PING", TMProcedure{TMAccess::SignOn, false, [](TMCall& c) { return TMReply::Value(c.Value(0)); }});
    server.Start(0);

    TZUZIrezav broker(nullptr);
    broker.SetServer("127.0.0.1");
    broker.SetListenerPort(server.Port());
    broker.SetAccessVerifyCodes("soak;run");

    // At least two slices are needed: with one, the branch for the last slice would never run and
    // its figures would stay 0.
    constexpr int Slices = 10, CallsPerSlice = 10000, CyclesPerSlice = 100;
    int fdAfterFirst = 0, fdAfterLast = 0;
    long rssAfterFirst = 0, rssAfterLast = 0;
    double callSeconds = 0;
    for (int slice = 0; slice < Slices; ++slice) {
        // Connects before the clock starts, so the call rate leaves out sign-on time. These ten
        // connects come on top of the 1,000 cycles printed.
        broker.SetConnected(true);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < CallsPerSlice; ++i) {
            broker.SetRemoteProcedure("PING");
            broker.Param()[0].PType = literal;
            broker.Param()[0].Value = std::to_string(i);
            // The number differs for each call of a slice, so a reply left over from the call
            // before would be noticed.
            if (broker.strCall() != std::to_string(i)) {
                std::fprintf(stderr, "wrong reply at call %d of slice %d\n", i, slice);
                return 1;
            }
        }
        callSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The broker is already connected here, so a cycle starts by disconnecting and leaves it
        // connected for the next.
        for (int i = 0; i < CyclesPerSlice; ++i) {
            broker.SetConnected(false);
            broker.SetConnected(true);
            if (!broker.Connected() || broker.User().Name != "SOAK,USER") {
                std::fprintf(stderr, "sign-on failed in cycle %d of slice %d: %s\n", i, slice, broker.RPCBError.c_str());
                return 1;
            }
        }
        // Ends the slice disconnected, so the broker's last connection is not counted. The wait
        // below gives up after 5,000 sleeps of 1 ms, and the counting then goes ahead regardless.
        broker.SetConnected(false);
        // The server closes its side on its own threads: let it settle before counting.
        for (int w = 0; w < 5000 && server.OpenConnections() != 0; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The baseline is taken after a full slice, so memory and descriptors acquired on first
        // use are already in it.
        if (slice == 0) {
            fdAfterFirst = OpenDescriptors();
            rssAfterFirst = ResidentKiB();
        } else if (slice == Slices - 1) {
            fdAfterLast = OpenDescriptors();
            rssAfterLast = ResidentKiB();
        }
    }
    // Stopped only after the last sample, so the running server weighs on both samples alike.
    server.Stop();

    const int calls = Slices * CallsPerSlice;
    std::printf("calls: %d in %.2f s, %.0f calls per second\n", calls, callSeconds, calls / callSeconds);
    std::printf("connect/sign-on/disconnect cycles: %d\n", Slices * CyclesPerSlice);
    std::printf("open descriptors after the first tenth: %d, after the last: %d\n", fdAfterFirst, fdAfterLast);
    std::printf("resident memory after the first tenth: %ld KiB, after the last: %ld KiB\n", rssAfterFirst, rssAfterLast);
    // Memory: allow the allocator's own slack (1 MiB), not a per-call or per-connect leak.
    const bool ok = fdAfterLast <= fdAfterFirst && rssAfterLast - rssAfterFirst <= 1024;
    // One extra descriptor fails the run. Between the samples lie 90,000 calls and 900 cycles, so
    // the 1,024 KiB allowance is passed by a steady leak of about 12 bytes per call or 1,166 bytes
    // per cycle.
    std::printf("%s\n", ok ? "no growth" : "GROWTH");
    return ok ? 0 : 1;
}

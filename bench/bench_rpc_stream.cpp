// orvel-rpc printing a large reply, as a user runs it (the program's whole life, its output into
// a pipe that is read as fast as it fills), against the floor of this machine in the same run: a
// plain C client (stream_floor) that sends the same call to the same server and writes the
// reply's data as it arrives to standard output. The reply: 64 MiB of 8-character lines, each
// ended by CR LF ("ZZ BYTES" of the simulated server in this process). orvel-rpc runs in --raw
// and in line mode; both are compared with the floor, which writes the bytes as received.
//
// Medians of 9 runs of each, taking turns (and turns at going first). Prints the times, the
// ratios, and orvel-rpc's peak resident memory beside the targets (time at most 1.5 times the
// floor; peak at most 32 MiB); checks that every byte arrived; exits non-zero when a target is
// missed.
#include "BenchProcess.h"
#include "BenchResponder.h"
#include "MServer.h"
#include "ProcedureGroups.h"
#include "WsockcRequest.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kReplyBytes = 64 * kMiB;
constexpr int kLineLength = 10;  // 8 characters and CR LF
constexpr double kTimeTarget = 1.5;
constexpr double kPeakTargetMiB = 32;

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

struct TRunResult {
    double seconds = 0;
    double peakMiB = 0;
    size_t bytes = 0;
};

// Runs a program with its standard output into a pipe that a thread of this process empties;
// the wall time from start to end, the child's peak resident memory, the bytes it wrote.
TRunResult Run(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) std::exit(2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    TRunResult r;
    std::thread reader([&r, fd = out[0]] {
        static char buffer[1 << 20];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) r.bytes += static_cast<size_t>(n);
    });
    const double t0 = BenchSeconds();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(2);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    reader.join();
    r.seconds = BenchSeconds() - t0;
    ::close(out[0]);
    r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(2);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir settings;
    qputenv("ORVEL_SETTINGS_DIR", settings.path().toLocal8Bit());
    // No users: the server signs everybody on, so that the floor's call needs no codes.
    MServer server{QJsonObject{}, ProcedureGroups()};
    server.Start(0);
    const std::string port = std::to_string(server.Port());
    const std::string bytes = std::to_string(kReplyBytes), length = std::to_string(kLineLength);

    orvel::TPZKRequestEncoder encoder;
    orvel::TParams params(nullptr);
    params[0].PType = orvel::literal;
    params[0].Value = bytes;
    params[1].PType = orvel::literal;
    params[1].Value = length;
    const std::vector<std::string> floor{ORVEL_STREAM_FLOOR_PROGRAM, port,
                                         Hex(encoder.BuildConnectRequest("127.0.0.1", "bench")),
                                         Hex(encoder.BuildPar("ZZ BYTES", "0", &params))};
    const std::vector<std::string> rpc{ORVEL_RPC_PROGRAM, "-s", "127.0.0.1", "-p", port, "--single-only"};
    auto withCall = [&](std::vector<std::string> args, bool raw) {
        if (raw) args.push_back("--raw");
        args.insert(args.end(), {"ZZ BYTES", "literal:" + bytes, "literal:" + length});
        return args;
    };
    const std::vector<std::string> raw = withCall(rpc, true), lines = withCall(rpc, false);
    // Line mode writes each line's 8 characters and a line feed; the last line, cut short, has
    // no CR LF of its own.
    const size_t rest = kReplyBytes % kLineLength;
    const size_t lineBytes = kReplyBytes / kLineLength * (kLineLength - 1) + (rest ? rest + 1 : 0);

    Run(floor);  // the server's first reply, and the pages of the programs, come in once
    constexpr int kRounds = 9;
    std::vector<double> tFloor, tRaw, tLines;
    double peakRaw = 0, peakLines = 0, peakFloor = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::pair<const std::vector<std::string>*, int>> order{{&floor, 0}, {&raw, 1}, {&lines, 2}};
        std::rotate(order.begin(), order.begin() + round % 3, order.end());
        for (const auto& [args, which] : order) {
            const TRunResult r = Run(*args);
            const size_t expected = which == 2 ? lineBytes : kReplyBytes;
            if (r.bytes != expected) {
                std::fprintf(stderr, "%s wrote %zu bytes, not %zu\n", which == 0 ? "the floor" : "orvel-rpc", r.bytes,
                             expected);
                return 2;
            }
            (which == 0 ? tFloor : which == 1 ? tRaw : tLines).push_back(r.seconds);
            double& peak = which == 0 ? peakFloor : which == 1 ? peakRaw : peakLines;
            peak = std::max(peak, r.peakMiB);
        }
    }
    server.Stop();

    bool ok = true;
    const double f = BenchMedian(tFloor);
    auto line = [&](const char* what, const std::vector<double>& times, double peak) {
        const double t = BenchMedian(times), ratio = t / f;
        const bool pass = ratio <= kTimeTarget && peak <= kPeakTargetMiB;
        ok = ok && pass;
        std::printf("orvel-rpc %-9s 64 MiB of 8-byte lines: %7.1f ms, floor %7.1f ms, ratio %4.2f (target <= %.2f); "
                    "peak %5.1f MiB (target <= %.0f) %s\n",
                    what, t * 1e3, f * 1e3, ratio, kTimeTarget, peak, kPeakTargetMiB, pass ? "ok" : "MISSED");
    };
    line("--raw", tRaw, peakRaw);
    line("line mode", tLines, peakLines);
    std::printf("floor (plain C client): peak %.1f MiB\n", peakFloor);
    if (!ok) std::printf("MISSED\n");
    return ok ? 0 : 1;
}

// Small call round trip: tCall against the baseline responder versus a raw send/recv loop of
// the same request bytes against it. Target: ratio at most 1.05 (medians of several runs).
#include "BenchResponder.h"
#include "Wsockc.h"

#include <cstdio>

using namespace orvel;

int main() {
    constexpr int kRuns = 41;
    constexpr int kCalls = 1000;
    constexpr double kTarget = 1.05;

    TBaselineResponder responder(BenchReply("the result of the call"));

    TPZKWinsock transport;
    const int handle = transport.NetworkConnect({.Server = "127.0.0.1", .ListenerPort = responder.Port(), .TimeOut = 30});
    if (!transport.IsConnected()) {
        std::fprintf(stderr, "not connected\n");
        return 2;
    }
    TParams params(nullptr);
    params[0].PType = literal;
    params[0].Value = "12345";
    // The same bytes as the transport sends (the single-connection format).
    TPZKRequestEncoder encoder;
    const std::string request = encoder.BuildPar("ORVEL BENCH", "0", &params);

    const int raw = BenchConnect(responder.Port());
    std::vector<char> buffer(32767);
    auto rawCall = [&] {
        BenchSendAll(raw, request);
        for (;;) {
            const ssize_t n = ::recv(raw, buffer.data(), buffer.size(), 0);
            if (n <= 0) std::exit(2);
            if (buffer[static_cast<size_t>(n) - 1] == '\x04') return;
        }
    };
    std::string sec, app;
    auto ourCall = [&] {
        if (transport.tCall(handle, "ORVEL BENCH", "0", &params, sec, app, 30) != "the result of the call") std::exit(2);
    };

    for (int i = 0; i < 1000; ++i) {
        ourCall();
        rawCall();
    }
    // Runs alternate between the two loops (and which goes first), so that a slow phase of the
    // machine hits both; the ratio is the median of the paired runs' ratios.
    auto timed = [](auto&& call) {
        const double t0 = BenchSeconds();
        for (int i = 0; i < kCalls; ++i) call();
        return (BenchSeconds() - t0) / kCalls;
    };
    std::vector<double> ours, raws, ratios;
    for (int run = 0; run < kRuns; ++run) {
        double r, o;
        if (run % 2) {
            r = timed(rawCall);
            o = timed(ourCall);
        } else {
            o = timed(ourCall);
            r = timed(rawCall);
        }
        raws.push_back(r);
        ours.push_back(o);
        ratios.push_back(o / r);
    }
    const double ourMedian = BenchMedian(ours), rawMedian = BenchMedian(raws);
    const double ratio = BenchMedian(ratios);
    std::printf("call round trip: tCall %.2f us, raw send/recv %.2f us, ratio %.3f (target <= %.2f)\n",
                ourMedian * 1e6, rawMedian * 1e6, ratio, kTarget);
    transport.NetworkDisconnect(handle);
    if (ratio > kTarget) {
        std::printf("MISSED\n");
        return 1;
    }
    return 0;
}

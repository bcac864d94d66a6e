// Large replies of 1, 8 and 64 MiB, read by tCall and split into result lines, versus raw
// reading of the same bytes from the baseline responder: a recv loop of 32767-byte chunks that
// collects the reply in one text, as any reader of a whole reply must. Targets: ratio at most
// 1.5 at 64 MiB, the 64 MiB time at most 9.5 times the 8 MiB time, peak memory at most 3 times
// the reply size (measured in a fresh child process per size). The time of a recv loop that
// throws the bytes away is printed too: the difference is the cost of putting the reply into
// fresh memory.
#include "BenchResponder.h"
#include "StringList.h"
#include "Wsockc.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Result lines of 60 to 140 characters (100 on average), each ended by CR LF.
std::string Payload(size_t size) {
    std::string text;
    text.reserve(size);
    for (int line = 0; text.size() < size; ++line) {
        std::string l = std::to_string(line) + "^";
        const size_t length = 60 + static_cast<size_t>(line * 37 % 81);
        while (l.size() < length) l += static_cast<char>('A' + (l.size() + static_cast<size_t>(line)) % 26);
        text += l;
        text += "\r\n";
    }
    text.resize(size);
    return text;
}

// VmHWM of this process in bytes.
size_t PeakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

struct TOurClient {
    TPZKWinsock transport;
    int handle = -1;
    TParams params{nullptr};

    explicit TOurClient(int port) {
        handle = transport.NetworkConnect(false, "127.0.0.1", port, 30);
        if (!transport.IsConnected) {
            std::fprintf(stderr, "not connected\n");
            std::exit(2);
        }
    }
    std::string result;
    std::vector<std::string> lines;
    double splitSeconds = 0;

    // The call and its result lines, which are kept until the next call: freeing them is not
    // timed. Returns the time of the call and the split.
    double Call(size_t expected) {
        std::vector<std::string>().swap(lines);
        std::string().swap(result);
        const double t0 = BenchSeconds();
        std::string sec, app;
        result = transport.tCall(handle, "ORVEL BENCH", "0", &params, sec, app, 60);
        const double t1 = BenchSeconds();
        lines = TStringList::SplitLines(result);
        const double t2 = BenchSeconds();
        if (result.size() != expected || lines.empty()) std::exit(2);
        splitSeconds = t2 - t1;
        return t2 - t0;
    }
};

// The child: one call of the given size, printing the growth of its peak resident memory.
int MeasureMemory(int port, size_t size) {
    TOurClient client(port);
    const size_t before = PeakResident();
    client.Call(size);
    std::printf("%zu\n", PeakResident() - before);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--memory") == 0)
        return MeasureMemory(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10) * kMiB);

    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;

    struct TSize {
        size_t mib;
        int runs;
        double ours = 0, raw = 0, discard = 0, split = 0;
        size_t peak = 0;
    } sizes[] = {{1, 15}, {8, 9}, {64, 5}};

    bool ok = true;
    for (auto& s : sizes) {
        const size_t size = s.mib * kMiB;
        TBaselineResponder responder(BenchReply(Payload(size)));
        const size_t replySize = size + 3;

        TOurClient client(responder.Port());
        const int raw = BenchConnect(responder.Port());
        const std::string request = client.transport.BuildPar("ORVEL BENCH", "0", &client.params);
        std::vector<char> buffer(32767);
        auto rawRead = [&] {
            BenchSendAll(raw, request);
            std::string reply;
            while (reply.size() < replySize) {
                const ssize_t n = ::recv(raw, buffer.data(), buffer.size(), 0);
                if (n <= 0) std::exit(2);
                reply.append(buffer.data(), static_cast<size_t>(n));
            }
            return reply;
        };
        auto discardRead = [&] {
            BenchSendAll(raw, request);
            size_t got = 0;
            while (got < replySize) {
                const ssize_t n = ::recv(raw, buffer.data(), buffer.size(), 0);
                if (n <= 0) std::exit(2);
                got += static_cast<size_t>(n);
            }
            return std::string();
        };
        std::string kept;
        auto timed = [&kept](auto&& f) {
            std::string().swap(kept);
            const double t0 = BenchSeconds();
            kept = f();
            return BenchSeconds() - t0;
        };

        client.Call(size);
        rawRead();
        std::vector<double> ours, raws, discards, splits;
        for (int run = 0; run < s.runs; ++run) {
            discards.push_back(timed(discardRead));
            if (run % 2) {
                raws.push_back(timed(rawRead));
                ours.push_back(client.Call(size));
            } else {
                ours.push_back(client.Call(size));
                raws.push_back(timed(rawRead));
            }
            splits.push_back(client.splitSeconds);
        }
        s.ours = BenchMedian(ours);
        s.raw = BenchMedian(raws);
        s.discard = BenchMedian(discards);
        s.split = BenchMedian(splits);
        ::close(raw);
        client.transport.NetworkDisconnect(client.handle);

        const std::string command = std::string(self) + " --memory " + std::to_string(responder.Port()) + " " +
                                    std::to_string(s.mib);
        FILE* child = ::popen(command.c_str(), "r");
        if (!child || std::fscanf(child, "%zu", &s.peak) != 1) ok = false;
        if (child) ::pclose(child);

        std::printf("%3zu MiB: tCall + lines %8.2f ms (split %.2f ms), raw read %8.2f ms, ratio %.2f, peak memory "
                    "%.2f x reply (recv loop without keeping the bytes %.2f ms)\n",
                    s.mib, s.ours * 1e3, s.split * 1e3, s.raw * 1e3, s.ours / s.raw,
                    static_cast<double>(s.peak) / size, s.discard * 1e3);
    }

    const auto& mib8 = sizes[1];
    const auto& mib64 = sizes[2];
    const double ratio = mib64.ours / mib64.raw;
    const double growth = mib64.ours / mib8.ours;
    std::printf("ratio at 64 MiB %.2f (target <= 1.5); 64 MiB / 8 MiB time %.2f (target <= 9.5; raw read %.2f)\n",
                ratio, growth, mib64.raw / mib8.raw);
    if (ratio > 1.5 || growth > 9.5) ok = false;
    for (const auto& s : sizes) {
        const double peak = static_cast<double>(s.peak) / static_cast<double>(s.mib * kMiB);
        if (s.peak == 0 || peak > 3.0) {
            std::printf("peak memory at %zu MiB: %.2f x reply (target <= 3)\n", s.mib, peak);
            ok = false;
        }
    }
    if (!ok) std::printf("MISSED\n");
    return ok ? 0 : 1;
}

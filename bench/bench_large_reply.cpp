// Large replies of 1, 8 and 64 MiB, read by tCall and split into result lines, versus raw
// reading of the same bytes from the baseline responder: a recv loop of 32767-byte chunks that
// collects the reply in one text, as any reader of a whole reply must. Targets: ratio at most
// 1.5 at 64 MiB, the 64 MiB time at most 9.5 times the 8 MiB time, peak memory at most 3 times
// the reply size.
//
// Every measurement is one call in a fresh child process: a reply of a few MiB would otherwise
// land in the heap that the run before it freed, while one of 64 MiB (beyond the allocator's
// largest mapping threshold) always gets new pages, so the sizes would not be measured alike.
// The rounds measure the sizes in turn, so that the 64 MiB and the 8 MiB times come from the same
// spells of the machine. The time of a recv loop that throws the bytes away is printed too: the
// difference is the cost of putting the reply into fresh memory.
#include "BenchResponder.h"
#include "StringList.h"
#include "Wsockc.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <memory>

extern char** environ;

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

// The request the benchmark sends: a call without parameters in the single-connection format.
std::string BenchRequest() {
    TPZKRequestEncoder encoder;
    return encoder.BuildPar("ORVEL BENCH", "0", nullptr);
}

// One call through the transport, timed with its split into lines; prints the time, the time
// of the split and the growth of the peak resident memory.
int ChildOurs(int port, size_t size) {
    TPZKWinsock transport;
    TParams params(nullptr);
    const int handle = transport.NetworkConnect(false, "127.0.0.1", port, 30);
    if (!transport.IsConnected) return 2;
    const size_t before = PeakResident();
    std::string sec, app;
    const double t0 = BenchSeconds();
    const std::string result = transport.tCall(handle, "ORVEL BENCH", "0", &params, sec, app, 60);
    const double t1 = BenchSeconds();
    const std::vector<std::string> lines = TStringList::SplitLines(result);
    const double t2 = BenchSeconds();
    if (result.size() != size || lines.empty()) return 2;
    std::printf("%.9f %.9f %zu\n", t2 - t0, t2 - t1, PeakResident() - before);
    return 0;
}

// One raw read of the reply into one text (keep) or into nothing (discard); prints the time.
int ChildRaw(int port, size_t size, bool keep) {
    const int fd = BenchConnect(port);
    const std::string request = BenchRequest();
    const size_t replySize = size + 3;
    std::vector<char> buffer(32767);
    std::string reply;
    size_t got = 0;
    const double t0 = BenchSeconds();
    BenchSendAll(fd, request);
    while (got < replySize) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return 2;
        if (keep) reply.append(buffer.data(), static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    const double t1 = BenchSeconds();
    if (keep && reply.size() != replySize) return 2;
    std::printf("%.9f 0 0\n", t1 - t0);
    ::close(fd);
    return 0;
}

struct TChildResult {
    double seconds = 0, split = 0;
    size_t peak = 0;
};

// Runs this program as a child with the given mode and reads what it prints.
TChildResult RunChild(const std::string& self, const char* mode, int port, size_t mib) {
    const std::string portText = std::to_string(port), mibText = std::to_string(mib);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(mode), const_cast<char*>(portText.c_str()),
                    const_cast<char*>(mibText.c_str()), nullptr};
    int out[2];
    if (::pipe(out) != 0) std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(2);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    TChildResult r;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf %zu", &r.seconds, &r.split, &r.peak) != 3) {
        std::fprintf(stderr, "child %s %zu MiB failed\n", mode, mib);
        std::exit(2);
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4) {
        const int port = std::atoi(argv[2]);
        const size_t size = std::strtoull(argv[3], nullptr, 10) * kMiB;
        if (std::strcmp(argv[1], "--ours") == 0) return ChildOurs(port, size);
        if (std::strcmp(argv[1], "--raw") == 0) return ChildRaw(port, size, true);
        if (std::strcmp(argv[1], "--discard") == 0) return ChildRaw(port, size, false);
        return 2;
    }

    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;

    struct TSize {
        size_t mib;
        std::unique_ptr<TBaselineResponder> responder;
        std::vector<double> ours, raws, discards, splits;
        double peak = 0;
        double Ours() const { return BenchMedian(ours); }
        double Raw() const { return BenchMedian(raws); }
    } sizes[] = {{1, {}, {}, {}, {}, {}, 0}, {8, {}, {}, {}, {}, {}, 0}, {64, {}, {}, {}, {}, {}, 0}};
    for (auto& s : sizes) s.responder = std::make_unique<TBaselineResponder>(BenchReply(Payload(s.mib * kMiB)));

    // Each round measures every size, and the two readers take turns at going first, so that a
    // slow phase of the machine hits every size and both readers alike.
    constexpr int kRounds = 11;
    for (int round = 0; round < kRounds; ++round) {
        for (auto& s : sizes) {
            const int port = s.responder->Port();
            TChildResult o, r;
            if (round % 2) {
                r = RunChild(self, "--raw", port, s.mib);
                o = RunChild(self, "--ours", port, s.mib);
            } else {
                o = RunChild(self, "--ours", port, s.mib);
                r = RunChild(self, "--raw", port, s.mib);
            }
            s.discards.push_back(RunChild(self, "--discard", port, s.mib).seconds);
            s.ours.push_back(o.seconds);
            s.splits.push_back(o.split);
            s.raws.push_back(r.seconds);
            s.peak = std::max(s.peak, static_cast<double>(o.peak));
        }
    }

    bool ok = true;
    for (const auto& s : sizes)
        std::printf("%3zu MiB: tCall + lines %8.2f ms (split %.2f ms), raw read %8.2f ms, ratio %.2f, peak memory "
                    "%.2f x reply (recv loop without keeping the bytes %.2f ms)\n",
                    s.mib, s.Ours() * 1e3, BenchMedian(s.splits) * 1e3, s.Raw() * 1e3, s.Ours() / s.Raw(),
                    s.peak / static_cast<double>(s.mib * kMiB), BenchMedian(s.discards) * 1e3);

    const auto& mib8 = sizes[1];
    const auto& mib64 = sizes[2];
    const double ratio = mib64.Ours() / mib64.Raw();
    const double growth = mib64.Ours() / mib8.Ours();
    std::printf("ratio at 64 MiB %.2f (target <= 1.5); 64 MiB / 8 MiB time %.2f (target <= 9.5; raw read %.2f)\n",
                ratio, growth, mib64.Raw() / mib8.Raw());
    if (ratio > 1.5 || growth > 9.5) ok = false;
    for (const auto& s : sizes) {
        const double peak = s.peak / static_cast<double>(s.mib * kMiB);
        if (s.peak == 0 || peak > 3.0) {
            std::printf("peak memory at %zu MiB: %.2f x reply (target <= 3)\n", s.mib, peak);
            ok = false;
        }
    }
    if (!ok) std::printf("MISSED\n");
    return ok ? 0 : 1;
}

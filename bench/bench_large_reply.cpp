// Large replies through TZUZIrezav::Call() as a program calls it, against the floor of this
// machine for the same bytes from the same server in the same run: a plain client that receives
// the reply into one buffer grown with realloc and then records the line offsets in one memchr
// pass. Cases: lines of 65 and of 8 characters (each ended by CR LF) in replies of 8, 64 and
// 256 MiB. Prints each time, the ratio to the floor and the growth of the peak resident memory
// over the reply size, beside the targets (at 64 and 256 MiB: Call() at most 1.25 times the
// floor; memory at most 1.15 times the reply for 65-byte lines, 1.5 times for 8-byte lines);
// exits non-zero when a target is missed.
//
// Every measurement is one call in a fresh child process, so that every size meets fresh memory
// alike; the rounds take the cases in turn and the two clients take turns at going first, so
// that a slow phase of the machine hits both alike. The server (the in-process simulated server)
// runs in the parent and sends the prepared bytes in pieces, the same for both clients.
#include "BenchProcess.h"
#include "BenchResponder.h"
#include "MServer.h"
#include "MessageBox.h"
#include "ProcedureGroups.h"
#include "ProgramStart.h"
#include "Trpcb.h"
#include "Wsockc.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

using namespace orvel;

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr const char* kProcedure = "ORVEL BENCH LARGE";
constexpr const char* kCodes = "bench;large";

struct TCase {
    size_t lineLength;  // characters before the CR LF
    size_t mib;
    size_t Lines() const { return mib * kMiB / (lineLength + 2); }
    size_t Bytes() const { return Lines() * (lineLength + 2); }
};
const TCase kCases[] = {{65, 8}, {65, 64}, {65, 256}, {8, 8}, {8, 64}, {8, 256}};
constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

std::string Payload(const TCase& c) {
    std::string text;
    text.reserve(c.Bytes());
    for (size_t i = 0; i < c.Lines(); ++i) {
        for (size_t j = 0; j < c.lineLength; ++j) text += j == 3 ? '^' : static_cast<char>('A' + (i + j) % 26);
        text += "\r\n";
    }
    return text;
}

void Register(MServer& s, const std::string& name, std::vector<std::string> lines) {
    s.Register(name, TMProcedure{TMAccess::SignOn, false, [lines](TMCall&) { return TMReply::Lines(lines); }});
}

// The floor: one raw connection past its handshake, then one call read into one buffer grown
// with realloc, then one memchr pass recording where each line starts.
int ChildFloor(int port, const TCase& c, size_t index) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 2;
    TPZKRequestEncoder encoder;
    char answer[256];
    if (!BenchSendAll(fd, encoder.BuildConnectRequest("127.0.0.1", "bench")) || ::recv(fd, answer, sizeof answer, 0) <= 0)
        return 2;
    TParams params(nullptr);
    params[0].PType = literal;
    params[0].Value = std::to_string(index);
    const std::string request = encoder.BuildPar(kProcedure, "0", &params);

    const size_t before = BenchResetPeak();
    const double t0 = BenchSeconds();
    BenchSendAll(fd, request);
    size_t capacity = 65536, size = 0;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    for (;;) {
        if (capacity - size < 65536) buffer = static_cast<char*>(std::realloc(buffer, capacity *= 2));
        const ssize_t n = ::recv(fd, buffer + size, capacity - size, 0);
        if (n <= 0) return 2;
        size += static_cast<size_t>(n);
        if (buffer[size - 1] == '\x04') break;
    }
    // The data lies between the two empty segments' length bytes and the end byte.
    const char* p = buffer + 2;
    const char* end = buffer + size - 1;
    size_t count = 0, offsetsCapacity = 4096;
    auto* offsets = static_cast<uint32_t*>(std::malloc(offsetsCapacity * sizeof(uint32_t)));
    for (const char* q = p; q < end;) {
        if (count == offsetsCapacity)
            offsets = static_cast<uint32_t*>(std::realloc(offsets, (offsetsCapacity *= 2) * sizeof(uint32_t)));
        offsets[count++] = static_cast<uint32_t>(q - p);
        const void* lf = std::memchr(q, '\n', static_cast<size_t>(end - q));
        q = lf ? static_cast<const char*>(lf) + 1 : end;
    }
    const double t1 = BenchSeconds();
    if (count != c.Lines() || static_cast<size_t>(end - p) != c.Bytes()) return 2;
    std::printf("%.9f %zu\n", t1 - t0, BenchPeakGrowth(before));
    std::free(offsets);
    std::free(buffer);
    ::close(fd);
    return 0;
}

// Ours: a signed-on broker, then one Call() into its Results.
int ChildOurs(int argc, char** argv, int port, const TCase& c, size_t index) {
    QCoreApplication app(argc, argv);
    SetMessageBoxHandler([](const MessageBoxRequest&) { return int(mrOk); });
    SetProgramStarter([](const ProgramStartRequest&) { return 2; });
    TZUZIrezav broker(nullptr);
    broker.SetServer("127.0.0.1");
    broker.SetListenerPort(port);
    broker.SetAccessVerifyCodes(kCodes);
    broker.SetConnected(true);
    if (!broker.Connected()) return 2;
    broker.SetRemoteProcedure(kProcedure);
    broker.Param()[0].PType = literal;
    broker.Param()[0].Value = std::to_string(index);

    const size_t before = BenchResetPeak();
    const double t0 = BenchSeconds();
    broker.Call();
    const double t1 = BenchSeconds();
    const size_t growth = BenchPeakGrowth(before);
    if (static_cast<size_t>(broker.Results().Count()) != c.Lines()) return 2;
    std::printf("%.9f %zu\n", t1 - t0, growth);
    return 0;
}

struct TFigures {
    std::vector<double> ours, floor;
    double peak = 0;  // the largest growth of the peak memory through Call(), in bytes
    double Ours() const { return BenchMedian(ours); }
    double Floor() const { return BenchMedian(floor); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 4) {
        const int port = std::atoi(argv[2]);
        const size_t index = std::strtoull(argv[3], nullptr, 10);
        if (index >= kCaseCount) return 2;
        if (std::strcmp(argv[1], "--floor") == 0) return ChildFloor(port, kCases[index], index);
        if (std::strcmp(argv[1], "--ours") == 0) return ChildOurs(argc, argv, port, kCases[index], index);
        return 2;
    }

    QTemporaryDir settings;
    qputenv("ORVEL_SETTINGS_DIR", settings.path().toLocal8Bit());
    QCoreApplication app(argc, argv);

    std::vector<std::shared_ptr<const std::string>> payloads;
    for (const auto& c : kCases) payloads.push_back(std::make_shared<const std::string>(Payload(c)));

    MServer server{QJsonObject{}, ProcedureGroups()};
    Register(server, "KVY SIGNON SETUP", {"SRV", "VOL", "UCI", "9200", "", "0", "DOMAIN", "0"});
    server.Register("KVY AV CODE", TMProcedure{TMAccess::SignOn, true, [](TMCall& c) {
                        return c.server.DecryptText(c.Value(0)) == kCodes ? TMReply::Lines({"5", "0", "0", "", "", "0"})
                                                                          : TMReply::Lines({"0", "0", "0", "no"});
                    }});
    Register(server, "KVY DIVISION GET", {"0"});
    Register(server, "KVY GET USER INFO", {"5", "BENCH,USER", "Bench User", "512", "T", "S", "EN", "300"});
    Register(server, "PZK GET BROKER INFO", {"300"});
    Register(server, "PZK CREATE CONTEXT", {"1"});
    server.Register(kProcedure, TMProcedure{TMAccess::SignOn, false, [payloads](TMCall& call) {
                        const auto& text = payloads.at(std::strtoull(call.Value(0).c_str(), nullptr, 10));
                        TMReply r;
                        r.generatedSize = text->size();
                        r.generate = [text](size_t offset, size_t length, std::string& out) {
                            out.append(*text, offset, length);
                        };
                        return r;
                    }});
    server.Start(0);
    const std::string port = std::to_string(server.Port());

    constexpr int kRounds = 5;
    TFigures figures[kCaseCount];
    for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < kCaseCount; ++i) {
            const std::string index = std::to_string(i);
            std::vector<double> o, f;
            if (round % 2) {
                f = BenchRunChild({"--floor", port, index});
                o = BenchRunChild({"--ours", port, index});
            } else {
                o = BenchRunChild({"--ours", port, index});
                f = BenchRunChild({"--floor", port, index});
            }
            figures[i].ours.push_back(o.at(0));
            figures[i].floor.push_back(f.at(0));
            figures[i].peak = std::max(figures[i].peak, o.at(1));
        }
    server.Stop();

    bool ok = true;
    auto verdict = [&ok](bool pass) {
        ok = ok && pass;
        return pass ? "ok" : "MISSED";
    };
    // Targets by line length: time ratio to the floor and memory growth at 64 and 256 MiB.
    // Short lines keep 4-byte line starts: the reply and 0.4 of it for 8-byte lines.
    auto timeTarget = [](size_t) { return 1.25; };
    auto memoryTarget = [](size_t lineLength) { return lineLength == 65 ? 1.15 : 1.5; };
    for (size_t i = 0; i < kCaseCount; ++i) {
        const TCase& c = kCases[i];
        const TFigures& f = figures[i];
        const double ratio = f.Ours() / f.Floor();
        const double growth = f.peak / static_cast<double>(c.Bytes());
        std::printf("%2zu-byte lines %3zu MiB: Call() %8.2f ms, floor %8.2f ms, ratio %5.2f", c.lineLength, c.mib,
                    f.Ours() * 1e3, f.Floor() * 1e3, ratio);
        if (c.mib >= 64)
            std::printf(" (target <= %.2f) %s", timeTarget(c.lineLength), verdict(ratio <= timeTarget(c.lineLength)));
        std::printf("; memory growth %5.2f x reply", growth);
        if (c.mib >= 64)
            std::printf(" (target <= %.2f) %s", memoryTarget(c.lineLength),
                        verdict(growth <= memoryTarget(c.lineLength)));
        std::printf("\n");
    }
    for (size_t i = 0; i + 1 < kCaseCount; ++i)
        if (kCases[i].mib == 64 && kCases[i + 1].mib == 256 && kCases[i].lineLength == kCases[i + 1].lineLength) {
            const double scale = figures[i + 1].Ours() / figures[i].Ours();
            std::printf("%2zu-byte lines: 256 MiB / 64 MiB time %.2f (target <= 4.5; floor %.2f) %s\n",
                        kCases[i].lineLength, scale, figures[i + 1].Floor() / figures[i].Floor(), verdict(scale <= 4.5));
        }
    if (!ok) std::printf("MISSED\n");
    return ok ? 0 : 1;
}

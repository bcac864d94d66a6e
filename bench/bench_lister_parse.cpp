// Reading a lister reply, in two modes.
//
// Fresh: the first page a user loads, in a fresh process: the reply text of a packed lister
// reply (three fields and a write identifier per record) is split into lines and read into a
// lister with a display list; the same process then reads the same text with the flat C pass
// below (the entry number, the field values and the write identifier of each record as views
// into the text, in one plain array). 10,000, 100,000 and 1,000,000 records; prints ns/record,
// the growth of the peak resident memory per record and the 1,000,000-to-100,000 time ratio
// beside the targets: at 100,000 and 1,000,000 records at most 2.5 times the flat C pass and
// at most 128 bytes a record.
//
// Warm: the lines of a reply of 1,000,000 records must take at most 11 times as long to read as
// those of one of 100,000, in the packed and in the unpacked form (index values and write
// identifiers too), read again and again in one process whose heap keeps its memory.
//
// Exits non-zero when a target is missed.
#include "BenchProcess.h"
#include "BenchResponder.h"
#include "VQLister.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace orvel;

namespace {

std::vector<std::string> PackedReply(int records) {
    std::vector<std::string> l = {"[Misc]", "MORE^NAME" + std::to_string(records) + "^" + std::to_string(records),
                                  "[BEGIN_xqDATA]"};
    for (int i = 1; i <= records; ++i)
        l.push_back(std::to_string(i) + "^NAME" + std::to_string(i) + ",GIVEN^" + std::to_string(i % 97) +
                    "^MALE^TITLE: CLERK");
    l.push_back("[END_xqDATA]");
    return l;
}

std::vector<std::string> UnpackedReply(int records) {
    std::vector<std::string> l = {"[Misc]", "MORE^NAME" + std::to_string(records) + "^" + std::to_string(records),
                                  "BEGIN_IDVALUES", ".01;1;4^3"};
    for (int i = 1; i <= records; ++i) {
        l.push_back("NAME" + std::to_string(i) + ",GIVEN");
        l.push_back(std::to_string(i % 97));
        l.push_back("MALE");
    }
    l.push_back("END_IDVALUES");
    l.push_back("BEGIN_IXVALUES");
    l.push_back("1");
    for (int i = 1; i <= records; ++i) l.push_back("NAME" + std::to_string(i) + ",GIVEN");
    l.push_back("END_IXVALUES");
    l.push_back("BEGIN_IENs");
    for (int i = 1; i <= records; ++i) l.push_back(std::to_string(i));
    l.push_back("END_IENs");
    l.push_back("BEGIN_WIDVALUES");
    for (int i = 1; i <= records; ++i) {
        l.push_back("WID^" + std::to_string(i) + "^1");
        l.push_back("TITLE: CLERK");
    }
    l.push_back("END_WIDVALUES");
    return l;
}

TVQLister& SetUpLister(TVQLister& lister, bool packed) {
    lister.FieldNumbers() = TStringList{{".01", "1", "4"}};
    lister.DisplayFields() = TStringList{{".01", "4"}};
    TListerOptions options{loReturnWriteIDs, loReturnIXValues};
    if (packed) options.insert(loPackedResults);
    lister.SetListerOptions(options);
    return lister;
}

// Writes through a buffer larger than the processor's caches, so that no run finds the
// memory of the run before it in a cache (a reply of 10,000 records would otherwise be read
// entirely in cache, one of 100,000 not).
void EvictCaches() {
    static std::vector<char> buffer(size_t(128) << 20);
    static char round = 0;
    ++round;
    for (size_t i = 0; i < buffer.size(); i += 64) buffer[i] = round;
}

// The best of runs readings of the reply, in seconds.
double Time(const TStringList& reply, bool packed, int runs, int wantRecords) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        TVQLister lister(nullptr);
        SetUpLister(lister, packed);
        TVQDisplayList display;
        EvictCaches();
        const auto start = std::chrono::steady_clock::now();
        lister.LoadResults(reply, &display);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (lister.Records().Count() != wantRecords || display.Count() != wantRecords) {
            std::printf("wrong record count\n");
            std::exit(2);
        }
        best = std::min(best, s);
    }
    return best;
}

// The reply as the server sends it: lines ended by CR LF.
std::string ReplyText(const std::vector<std::string>& lines) {
    size_t size = 0;
    for (const auto& line : lines) size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// The flat C pass, the floor: memchr finds each line's end and each "^" in it; every record
// line between the data markers becomes the entry number, the three values and the write
// identifier, as views into the text, in one plain array grown with realloc.
struct TFlatRecord {
    const char* piece[5];
    uint32_t length[5];
};
struct TFlatRecords {
    TFlatRecord* records = nullptr;
    size_t count = 0;
    ~TFlatRecords() { std::free(records); }
};
bool Is(const char* p, size_t n, const char* marker) { return n == std::strlen(marker) && std::memcmp(p, marker, n) == 0; }
void FlatParse(const char* text, size_t size, TFlatRecords& out) {
    size_t capacity = 4096;
    out.records = static_cast<TFlatRecord*>(std::malloc(capacity * sizeof(TFlatRecord)));
    const char* p = text;
    const char* const end = text + size;
    bool inData = false;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = lf ? lf : end;
        const char* next = lf ? lf + 1 : end;
        if (stop > p && stop[-1] == '\r') --stop;
        const size_t n = static_cast<size_t>(stop - p);
        if (!inData) {
            inData = Is(p, n, "[BEGIN_xqDATA]");
        } else {
            if (Is(p, n, "[END_xqDATA]")) break;
            if (out.count == capacity)
                out.records = static_cast<TFlatRecord*>(std::realloc(out.records, (capacity *= 2) * sizeof(TFlatRecord)));
            TFlatRecord& r = out.records[out.count++];
            const char* q = p;
            for (int k = 0; k < 5; ++k) {
                const char* caret = k < 4 ? static_cast<const char*>(std::memchr(q, '^', static_cast<size_t>(stop - q))) : nullptr;
                const char* e = caret ? caret : stop;
                r.piece[k] = q;
                r.length[k] = static_cast<uint32_t>(e - q);
                q = caret ? caret + 1 : stop;
            }
        }
        p = next;
    }
}

// One fresh-process reading of a reply of records records; prints its time, the growth of the
// peak memory and the time of the flat parse of the same text.
int ChildFresh(int records) {
    // Made straight into one text, so that the heap is still as fresh as at the start.
    std::string text;
    text.reserve(static_cast<size_t>(records) * 64 + 256);
    text += "[Misc]\r\nMORE^NAME" + std::to_string(records) + "^" + std::to_string(records) + "\r\n[BEGIN_xqDATA]\r\n";
    char line[128];
    for (int i = 1; i <= records; ++i)
        text.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%d^NAME%d,GIVEN^%d^MALE^TITLE: CLERK\r\n",
                                                            i, i, i % 97)));
    text += "[END_xqDATA]\r\n";
    const std::string flatText = text;
    TVQLister lister(nullptr);
    SetUpLister(lister, true);
    TVQDisplayList display;

    const size_t before = BenchResetPeak();
    const double t0 = BenchSeconds();
    TStringList lines;
    lines.SetText(std::move(text));
    lister.LoadResults(lines, &display);
    const double t1 = BenchSeconds();
    const size_t growth = BenchPeakGrowth(before);

    const double t2 = BenchSeconds();
    TFlatRecords flat;
    FlatParse(flatText.data(), flatText.size(), flat);
    const double t3 = BenchSeconds();
    if (lister.Records().Count() != records || display.Count() != records || flat.count != static_cast<size_t>(records))
        return 2;
    // The display texts are the lister's, made when asked for: the first one as a list shows it.
    if (display.Text(0) != "NAME1,GIVEN    MALE" || flat.records[records - 1].length[0] != std::to_string(records).size())
        return 2;
    std::printf("%.9f %zu %.9f %zu\n", t1 - t0, growth, t3 - t2, flatText.size());
    return 0;
}

// The fresh mode; false when a target is missed.
bool FreshMode() {
    const int sizes[] = {10000, 100000, 1000000};
    constexpr int kRounds = 5;
    std::vector<double> ours[3], flat[3];
    double growth[3] = {}, textBytes[3] = {};
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < 3; ++i) {
            const std::vector<double> r = BenchRunChild({"--fresh", std::to_string(sizes[i])});
            ours[i].push_back(r.at(0));
            growth[i] = std::max(growth[i], r.at(1));
            flat[i].push_back(r.at(2));
            textBytes[i] = r.at(3);
        }
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        const double n = sizes[i];
        const double ratio = BenchMedian(ours[i]) / BenchMedian(flat[i]);
        const double bytes = growth[i] / n;
        std::printf("fresh process, packed %9d records: %7.1f ns/record, flat parse %6.1f ns/record, ratio %5.2f", sizes[i],
                    BenchMedian(ours[i]) / n * 1e9, BenchMedian(flat[i]) / n * 1e9, ratio);
        const bool targeted = sizes[i] >= 100000;
        if (targeted) {
            const bool pass = ratio <= 2.5;
            ok = ok && pass;
            std::printf(" (target <= 2.5) %s", pass ? "ok" : "MISSED");
        }
        std::printf("; %6.1f bytes/record (reply text %.1f)", bytes, textBytes[i] / n);
        if (targeted) {
            const bool pass = bytes <= 128;
            ok = ok && pass;
            std::printf(" (target <= 128) %s", pass ? "ok" : "MISSED");
        }
        std::printf("\n");
    }
    const double scale = BenchMedian(ours[2]) / BenchMedian(ours[1]);
    const bool pass = scale <= 11.0;
    std::printf("fresh process: 1,000,000 / 100,000 records time %.2f (target <= 11; flat parse %.2f) %s\n", scale,
                BenchMedian(flat[2]) / BenchMedian(flat[1]), pass ? "ok" : "MISSED");
    return ok && pass;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--fresh") == 0) return ChildFresh(std::atoi(argv[2]));
    bool ok = FreshMode();

    // Freed memory stays with the process, so every run of both sizes reads into memory the
    // process already has: the ratio compares the reading, not the system's page faults.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    constexpr int kSmall = 100000, kLarge = 1000000;
    for (bool packed : {true, false}) {
        // The reply lines as Call() leaves them in Results.
        TStringList small, large;
        small.SetText(ReplyText(packed ? PackedReply(kSmall) : UnpackedReply(kSmall)));
        large.SetText(ReplyText(packed ? PackedReply(kLarge) : UnpackedReply(kLarge)));
        // Rounds of one reading of each size, so that both meet the same load of the machine.
        Time(small, packed, 2, kSmall);  // warm-up
        double tSmall = 1e9, tLarge = 1e9;
        for (int round = 0; round < 6; ++round) {
            tSmall = std::min(tSmall, Time(small, packed, 3, kSmall));
            tLarge = std::min(tLarge, Time(large, packed, 1, kLarge));
        }
        const double ratio = tLarge / tSmall;
        const bool pass = ratio <= 11.0;
        ok = ok && pass;
        std::printf("warm, lister reply %-8s 100,000 records %7.1f ns/record, 1,000,000 records %7.1f ns/record, "
                    "ratio %5.2f (target <= 11) %s\n",
                    packed ? "packed" : "unpacked", tSmall / kSmall * 1e9, tLarge / kLarge * 1e9, ratio,
                    pass ? "ok" : "MISSED");
    }
    return ok ? 0 : 1;
}

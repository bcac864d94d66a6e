// Reading a lister reply, in two modes.
//
// Fresh: the first page a user loads, in a fresh process: the reply text of a packed lister
// reply (three fields and a write identifier per record) is split into lines and read into a
// lister with a display list; the same process then reads the same text with a flat one-pass
// parse (the entry number and the field values of each record as views into the text, in one
// array). 10,000, 100,000 and 1,000,000 records; prints ns/record, the growth of the peak
// resident memory per record and the 1,000,000-to-100,000 time ratio beside the targets.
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

// The flat one-pass parse: every record line between the data markers becomes the entry
// number, the three values and the write identifier, as views into the text.
struct TFlatRecord {
    std::string_view ien, values[3], wid;
};
std::vector<TFlatRecord> FlatParse(std::string_view text) {
    std::vector<TFlatRecord> records;
    bool inData = false;
    for (size_t pos = 0; pos < text.size();) {
        const size_t lf = text.find('\n', pos);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        if (end > pos && text[end - 1] == '\r') --end;
        const std::string_view line = text.substr(pos, end - pos);
        pos = next;
        if (!inData) {
            inData = line == "[BEGIN_xqDATA]";
            continue;
        }
        if (line == "[END_xqDATA]") break;
        TFlatRecord r;
        std::string_view* pieces[] = {&r.ien, &r.values[0], &r.values[1], &r.values[2], &r.wid};
        size_t start = 0;
        for (std::string_view* piece : pieces) {
            if (start > line.size()) break;
            const size_t caret = line.find('^', start);
            const size_t stop = caret == std::string_view::npos ? line.size() : caret;
            *piece = line.substr(start, stop - start);
            start = stop + 1;
        }
        records.push_back(r);
    }
    return records;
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
    const std::vector<TFlatRecord> flat = FlatParse(flatText);
    const double t3 = BenchSeconds();
    if (lister.Records().Count() != records || display.Count() != records || flat.size() != static_cast<size_t>(records))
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
        if (sizes[i] == 100000) {
            const bool pass = ratio <= 3.0;
            ok = ok && pass;
            std::printf(" (target <= 3) %s", pass ? "ok" : "MISSED");
        }
        std::printf("; %6.1f bytes/record (reply text %.1f)", bytes, textBytes[i] / n);
        if (sizes[i] == 100000) {
            const bool pass = bytes <= 300;
            ok = ok && pass;
            std::printf(" (target <= 300) %s", pass ? "ok" : "MISSED");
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

// Reading a lister reply grows linearly with its size: a reply of 100,000 records must take at
// most 11 times as long as one of 10,000, in the packed and in the unpacked form (records with
// three fields, index values and write identifiers, read into a lister with a display list).
// Prints the times and ratios; exits non-zero when a ratio misses its target.
#include "VQLister.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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
double Time(const std::vector<std::string>& reply, bool packed, int runs, int wantRecords) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        TVQLister lister(nullptr);
        lister.FieldNumbers() = TStringList{{".01", "1", "4"}};
        lister.DisplayFields() = TStringList{{".01", "4"}};
        TListerOptions options{loReturnWriteIDs, loReturnIXValues};
        if (packed) options.insert(loPackedResults);
        lister.SetListerOptions(options);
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

} // namespace

int main() {
    // Freed memory stays with the process, so every run of both sizes reads into memory the
    // process already has: the ratio compares the reading, not the system's page faults.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    bool ok = true;
    for (bool packed : {true, false}) {
        const auto small = packed ? PackedReply(10000) : UnpackedReply(10000);
        const auto large = packed ? PackedReply(100000) : UnpackedReply(100000);
        // Rounds of one reading of each size, so that both meet the same load of the machine.
        Time(small, packed, 2, 10000);  // warm-up
        double tSmall = 1e9, tLarge = 1e9;
        for (int round = 0; round < 12; ++round) {
            tSmall = std::min(tSmall, Time(small, packed, 3, 10000));
            tLarge = std::min(tLarge, Time(large, packed, 1, 100000));
        }
        const double ratio = tLarge / tSmall;
        const bool pass = ratio <= 11.0;
        ok = ok && pass;
        std::printf("lister reply %-8s 10,000 records %8.2f ms, 100,000 records %8.2f ms, ratio %5.2f (at most 11) %s\n",
                    packed ? "packed" : "unpacked", tSmall * 1000, tLarge * 1000, ratio, pass ? "ok" : "MISSED");
    }
    return ok ? 0 : 1;
}

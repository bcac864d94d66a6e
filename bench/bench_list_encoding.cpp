// Encoding a list parameter grows linearly with its entries: for each request format, the time
// for 100,000 entries may be at most 11 times the time for 10,000. Each time is the median of
// several runs, the two sizes measured in turn so that both see the same machine load. The list
// is refilled before every run, since encoding marks it, and the caches are then emptied, so
// that both sizes read their list from memory (10,000 entries would otherwise be measured from
// the processor's cache and 100,000 from memory, which says nothing about the encoder).
#include "Wsockc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace orvel;

namespace {

constexpr double MaxRatio = 11.0;
constexpr int Runs = 15;
constexpr int SmallEntries = 10000;
constexpr int LargeEntries = 100000;

void Fill(TParams& params, int entries) {
    params.Clear();
    params[0].PType = literal;
    params[0].Value.assign(1, '7');
    params[1].PType = list;
    TMult& mult = params[1].Mult();
    // Entries of one size (six-digit subscripts, values of 12 bytes, every tenth empty), so
    // that ten times the entries are ten times the bytes.
    char subscript[16];
    for (int i = 1; i <= entries; ++i) {
        std::snprintf(subscript, sizeof subscript, "%06d", i);
        std::string value;
        if (i % 10 != 0) value.append("value ").append(subscript);
        mult.SetFMultiple(subscript, value);
    }
}

// Reads and writes a buffer larger than the processor's caches.
void EvictCaches() {
    static std::vector<char> buffer(128u << 20);
    static unsigned char round = 0;
    ++round;
    for (size_t i = 0; i < buffer.size(); i += 64) buffer[i] = static_cast<char>(buffer[i] + round);
}

// Seconds for one encoding of a freshly filled list; bytes receives the request's size.
double EncodeOnce(bool callback, int entries, size_t& bytes) {
    TParams params(nullptr);
    Fill(params, entries);
    TPZKRequestEncoder encoder;
    EvictCaches();
    const auto start = std::chrono::steady_clock::now();
    const std::string request =
        callback ? encoder.BuildPar1("LUMQ LIST", "0", &params) : encoder.BuildPar("LUMQ LIST", "0", &params);
    const auto stop = std::chrono::steady_clock::now();
    bytes = request.size();
    return std::chrono::duration<double>(stop - start).count();
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Measurement {
    double small = 0, large = 0;
    size_t smallBytes = 0, largeBytes = 0;
};

Measurement Measure(bool callback) {
    std::vector<double> small, large;
    Measurement m;
    for (int run = 0; run < Runs; ++run) {
        small.push_back(EncodeOnce(callback, SmallEntries, m.smallBytes));
        large.push_back(EncodeOnce(callback, LargeEntries, m.largeBytes));
    }
    m.small = Median(small);
    m.large = Median(large);
    return m;
}

}  // namespace

int main() {
    // A first, untimed round lets the memory allocator settle on the sizes of these lists; the
    // first runs of a process are otherwise slower for the large list only.
    Measure(false);
    Measure(true);

    bool ok = true;
    for (bool callback : {false, true}) {
        const Measurement m = Measure(callback);
        const double ratio = m.large / m.small;
        const bool met = ratio <= MaxRatio;
        ok = ok && met;
        std::printf("%-17s %d entries: %7.3f ms (%zu bytes)  %d entries: %7.3f ms (%zu bytes)  "
                    "ratio %.2f (target <= %.0f) %s\n",
                    callback ? "callback" : "single-connection", SmallEntries, m.small * 1e3, m.smallBytes,
                    LargeEntries, m.large * 1e3, m.largeBytes, ratio, MaxRatio, met ? "met" : "MISSED");
    }
    return ok ? 0 : 1;
}

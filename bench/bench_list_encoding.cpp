// Encoding a list parameter grows linearly with its entries: for each request format, the time
// for ten times the entries may be at most 11 times the time for the smaller list. The
// single-connection format encodes 10,000 and 100,000 entries; the callback format, whose
// requests cannot exceed kMaxCallbackRequestSize bytes, encodes 400 and 4,000 entries (about
// 96,000 bytes; the encoder refuses a larger request). Each time is the median of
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

// The two list sizes of one request format.
struct Sizes {
    int small, large;
};
constexpr Sizes SingleConnectionSizes{10000, 100000};
constexpr Sizes CallbackSizes{400, 4000};
// The callback lists are small enough to be timed against the clock's resolution; more runs
// steady their medians.
constexpr int CallbackRuns = 61;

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

Sizes SizesOf(bool callback) { return callback ? CallbackSizes : SingleConnectionSizes; }

Measurement Measure(bool callback) {
    std::vector<double> small, large;
    Measurement m;
    const Sizes sizes = SizesOf(callback);
    const int runs = callback ? CallbackRuns : Runs;
    for (int run = 0; run < runs; ++run) {
        small.push_back(EncodeOnce(callback, sizes.small, m.smallBytes));
        large.push_back(EncodeOnce(callback, sizes.large, m.largeBytes));
    }
    m.small = Median(small);
    m.large = Median(large);
    return m;
}

}  // namespace

int main() try {
    // A first, untimed round lets the memory allocator settle on the sizes of these lists; the
    // first runs of a process are otherwise slower for the large list only.
    Measure(false);
    Measure(true);

    bool ok = true;
    for (bool callback : {false, true}) {
        const Measurement m = Measure(callback);
        const Sizes sizes = SizesOf(callback);
        const double ratio = m.large / m.small;
        const bool met = ratio <= MaxRatio;
        ok = ok && met;
        std::printf("%-17s %6d entries: %7.3f ms (%7zu bytes)  %6d entries: %7.3f ms (%zu bytes)  "
                    "ratio %.2f (target <= %.0f) %s\n",
                    callback ? "callback" : "single-connection", sizes.small, m.small * 1e3, m.smallBytes,
                    sizes.large, m.large * 1e3, m.largeBytes, ratio, MaxRatio, met ? "met" : "MISSED");
    }
    return ok ? 0 : 1;
} catch (const Exception& e) {
    std::fprintf(stderr, "bench_list_encoding: %s\n", e.Message.c_str());
    return 2;
}

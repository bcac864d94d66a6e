/*
 * Reads milliseconds from a replaceable source, or from steady_clock while none is set, and
 * derives the tick count and the day number from it.
 */
#include "Clock.h"

#include <chrono>

namespace orvel {

namespace {
MillisecondSource& Source() {
    static MillisecondSource source;
    return source;
}
} // namespace

int64_t ClockMilliseconds() {
    if (Source()) return Source()();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The cast keeps the low 32 bits: 4294967296 ms gives 0 again.
uint32_t GetTickCount() { return static_cast<uint32_t>(ClockMilliseconds()); }

double NowDays() { return static_cast<double>(ClockMilliseconds()) / 86400000.0; }

MillisecondSource SetMillisecondSource(MillisecondSource source) {
    MillisecondSource old = std::move(Source());
    Source() = std::move(source);
    return old;
}

}  // namespace orvel

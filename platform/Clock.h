// Time as the system reads it: a millisecond tick count that wraps at 32 bits, and "now" as a
// day number with a fraction (the platform's date-and-time value). Both come from one steady
// millisecond source that tests can replace.
#pragma once
#include <cstdint>
#include <functional>

namespace orvel {

using MillisecondSource = std::function<int64_t()>;

// Milliseconds of the steady source.
int64_t ClockMilliseconds();
// The system tick count: milliseconds, wrapping at 2^32. In a namespace, so that it never
// meets the Windows function of the same name.
uint32_t GetTickCount();
// Elapsed ticks from start to now as an unsigned 32-bit difference (safe across a wrap).
inline uint32_t TicksSince(uint32_t start) { return orvel::GetTickCount() - start; }
// Now, in days (1.0 = one day), from the steady source: only differences are meaningful.
double NowDays();

// Replaces the source; an empty function restores the real steady clock. Returns the old one.
MillisecondSource SetMillisecondSource(MillisecondSource source);

}  // namespace orvel

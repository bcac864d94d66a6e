/*
 * Does its work on Linux only; on other systems the callback is not even called.
 */
#include "ProcessMemory.h"

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace orvel {

void ProtectProcessMemory(const std::function<bool()>& coreDumpsAllowed) {
#if defined(__linux__)
    rlimit saved{};
    const bool haveLimit = getrlimit(RLIMIT_CORE, &saved) == 0;
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none = saved;
    // Only the soft limit drops to 0; the hard limit keeps its value, so the saved soft limit can
    // be set again below without privileges.
    none.rlim_cur = 0;
    if (haveLimit) setrlimit(RLIMIT_CORE, &none);
    bool allowed = false;
    try {
        allowed = coreDumpsAllowed && coreDumpsAllowed();
    } catch (...) {
        // A setting that cannot be read allows nothing.
    }
    if (!allowed) return;
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (haveLimit) setrlimit(RLIMIT_CORE, &saved);
#else
    (void)coreDumpsAllowed;
#endif
}

}  // namespace orvel

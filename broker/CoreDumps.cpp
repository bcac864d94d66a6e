/*
 * Closes the process to core dumps and memory reads first, and reopens it when the setting,
 * trimmed and lower-cased, reads "on" (" On " passes). That order covers the reading of the
 * setting too, and a failed read leaves the process closed.
 */
#include "CoreDumps.h"

#include "SettingsTable.h"

#include <algorithm>
#include <cctype>
#include <string>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace orvel {

bool CoreDumpsAllowed() {
    std::string value = ReadSetting(Settings::CoreDumps);
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), space));
    value.erase(std::find_if_not(value.rbegin(), value.rend(), space).base(), value.end());
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return value == "on";
}

void ProtectProcessMemory() {
#if defined(__linux__)
    rlimit saved{};
    const bool haveLimit = getrlimit(RLIMIT_CORE, &saved) == 0;
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none = saved;
    // The soft limit alone drops to 0; the hard limit stays, so the restore below needs no
    // privilege to raise it again.
    none.rlim_cur = 0;
    if (haveLimit) setrlimit(RLIMIT_CORE, &none);
    bool allowed = false;
    try {
        allowed = CoreDumpsAllowed();
    } catch (...) {
        // A settings file that cannot be read allows nothing.
    }
    if (!allowed) return;
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (haveLimit) setrlimit(RLIMIT_CORE, &saved);
#endif
}

}  // namespace orvel

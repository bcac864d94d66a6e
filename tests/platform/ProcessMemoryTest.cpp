// The start-up protection of a program that holds codes: it is not dumpable and its core file
// size limit is 0 unless the program's answer, asked once the process is protected, allows core
// dumps. An answer that cannot be had allows nothing. (The real programs with the setting
// CoreDumps: tests/cli/CoreDumpsTest.cpp.)
#include "ProcessMemory.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>

using namespace orvel;

TEST(ProcessMemory, ProtectedUnlessTheAnswerAllowsCoreDumps) {
    rlimit started{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &started), 0);
    // A soft limit above 0 where the hard limit lets one be set, so that keeping it shows.
    rlimit before = started;
    if (before.rlim_cur == 0 && before.rlim_max != 0) before.rlim_cur = before.rlim_max < 4096 ? before.rlim_max : 4096;
    struct Case {
        const char* what;
        std::function<bool()> coreDumpsAllowed;
        bool dumpable;  // afterwards; when dumpable the limit is the one before, else 0
    } cases[] = {
        {"allowed", [] { return true; }, true},
        {"not allowed", [] { return false; }, false},
        {"the answer cannot be had", []() -> bool { throw std::runtime_error("settings unreadable"); }, false},
        {"no one to ask", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(setrlimit(RLIMIT_CORE, &before), 0);
        ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
        bool asked = false;
        ProtectProcessMemory(c.coreDumpsAllowed ? std::function<bool()>([&] {
            // Asked only once the process is protected.
            asked = true;
            EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
            return c.coreDumpsAllowed();
        })
                                                : std::function<bool()>());
        EXPECT_EQ(asked, static_cast<bool>(c.coreDumpsAllowed));
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), c.dumpable ? 1 : 0);
        rlimit after{};
        ASSERT_EQ(getrlimit(RLIMIT_CORE, &after), 0);
        EXPECT_EQ(after.rlim_cur, c.dumpable ? before.rlim_cur : 0);
        EXPECT_EQ(after.rlim_max, before.rlim_max);
    }
    setrlimit(RLIMIT_CORE, &started);
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}
#endif

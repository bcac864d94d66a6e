#include "BrokerChecks.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvel;

EBrokerError BrokerErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EBrokerError& e) {
        return e;
    }
    ADD_FAILURE() << "no EBrokerError was raised";
    return EBrokerError("", "", -1, "");
}

int OpenDescriptors(bool socketsOnly) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec) continue;  // the folder's own descriptor, closed by now
        if (!socketsOnly || target.string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
}

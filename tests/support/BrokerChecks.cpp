/*
 * Gives tests plain values to compare for raised errors, open descriptors, listening sockets and
 * arriving data. Failures are reported through the return value, and a missing error also as a
 * test failure. The functions share no state and can be called in any order.
 */
#include "BrokerChecks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

using namespace orvel;

EBrokerError BrokerErrorOf(const std::function<void()>& action) {
    // Exceptions of other types pass through to the caller.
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

int ListenOnLoopback(TSocket& listening, int backlog) {
    std::string address;
    int port = 0;
    // Port 0 lets the system choose, so the real number is known only after Bind, from
    // LocalAddress.
    if (TSocket::Create(listening) != 0 || listening.Bind("127.0.0.1", 0) != 0 || listening.Listen(backlog) != 0 ||
        listening.LocalAddress(address, port) != 0)
        return 0;
    return port;
}

bool WaitUntilUnread(const TSocket& socket) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int code = 0;
        if (socket.Unread(code) != TSocket::TUnread::Nothing) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The socket layer's own waits: a send to a peer that takes the bytes only slowly still ends at
// its deadline.
#include "BrokerChecks.h"
#include "WsockcSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace orvel;

using namespace std::chrono_literals;

TEST(Socket, ASendToAPeerThatReadsOnlySlowlyEndsAtItsDeadline) {
    ASSERT_EQ(NetStartup(), 0);
    TSocket listening;
    const int port = ListenOnLoopback(listening, 1);
    ASSERT_GT(port, 0);

    TSocket client;
    ASSERT_EQ(TSocket::Create(client), 0);
    ASSERT_EQ(client.Connect("127.0.0.1", port, TNetDeadline::In(5000)), 0);
    TSocket served;
    std::string peer;
    ASSERT_EQ(listening.Accept(served, peer, TNetDeadline::In(5000)), 0);

    // The peer takes half a kilobyte every few milliseconds: the request keeps moving, slowly.
    std::thread reader([&served] {
        char buffer[512];
        for (;;) {
            size_t n = 0;
            if (served.Receive(buffer, sizeof buffer, n, TNetDeadline::In(10000)) != 0 || n == 0) return;
            std::this_thread::sleep_for(2ms);
        }
    });
    const std::string request(64u << 20, 'x');  // minutes at that pace
    const auto start = std::chrono::steady_clock::now();
    const int rc = client.SendAll(request.data(), request.size(), TNetDeadline::In(300));
    const auto took = std::chrono::steady_clock::now() - start;
    client.SetLingerZero();  // a reset: the peer's reader stops at once
    client.Close();
    reader.join();

    EXPECT_NE(rc, 0);
    EXPECT_LT(took, 20s) << "the send went on long after its deadline";
    NetCleanup();
}

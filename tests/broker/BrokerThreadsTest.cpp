// Brokers on threads of their own, side by side, each connecting, signing on, calling and
// disconnecting again and again against the simulated server. Run under the sanitizer builds
// (ThreadSanitizer: scripts/test.sh) it shows that they share nothing unguarded.
#include "BrokerServer.h"

#include <QAbstractEventDispatcher>
#include <QTimer>
#include <atomic>
#include <thread>

using namespace orvel;

namespace {

using BrokerThreads = BrokerServerTest;

TEST_F(BrokerThreads, BrokersOnManyThreadsWorkSideBySide) {
    constexpr int kThreads = 64;
    constexpr int kRounds = 20;
    SetProgramStarter([](const ProgramStartRequest&) { return 2; });  // nothing recorded: many threads
    std::atomic<int> replies{0};
    std::atomic<int> keepAliveRunning{0};
    std::vector<std::string> failures(kThreads);  // one slot per thread
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
                TZUZIrezav b(nullptr);
                Aim(b);
                b.SetConnected(true);
                if (!b.Connected()) {
                    failures[t] = "connect: " + b.RPCBError;
                    break;
                }
                // No event loop on this thread: the keep-alive timer stays off.
                if (b.Pulse().isActive()) ++keepAliveRunning;
                const std::string mine = "thread " + std::to_string(t) + " round " + std::to_string(round);
                b.SetRemoteProcedure("ECHO");
                SetLiteralParam(b.Param(), 0, mine);
                try {
                    if (b.strCall() == mine + "\r\n")
                        ++replies;
                    else
                        failures[t] = "another reply in " + mine;
                } catch (const EBrokerError& e) {
                    failures[t] = mine + ": " + e.Message;
                }
                b.SetConnected(false);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(replies, kThreads * kRounds);
    EXPECT_EQ(keepAliveRunning, 0);
    ExpectNothingLeftOpen();

    // Where an event loop runs, the keep-alive runs.
    ASSERT_NE(QAbstractEventDispatcher::instance(), nullptr);
    auto b = MakeBroker();
    b->SetConnected(true);
    EXPECT_TRUE(b->Pulse().isActive());
}

} // namespace

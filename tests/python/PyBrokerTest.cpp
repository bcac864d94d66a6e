// The broker as the Python package holds it (TPyBroker), without Python: on a thread without an
// event loop, as a Python thread is, its keep-alive thread sends the keep-alive call while the
// broker is idle, never in the middle of a use, and ends with the broker.
#include "../broker/BrokerServer.h"
#include "PyBroker.h"

#include <QTimer>

#include <thread>

using namespace orvel;

namespace {

using PyBroker = BrokerServerTest;

TEST_F(PyBroker, TheKeepAliveRunsWhileTheBrokerIsIdleAndNeverInsideAUse) {
    const int port = server.Port();
    int keptAlive = 0, afterClose = 0;
    std::vector<std::string> wrong;
    std::thread home([&] {
        TPyBrokerOptions o;
        o.Server = "127.0.0.1";
        o.Port = port;
        TPyBroker b(o);
        {
            const std::lock_guard<std::recursive_mutex> lock(b.Lock());
            b.SignOn(TSecret("abc;def"), "");
            b.Broker().Pulse().setInterval(20);  // instead of the server's 6.75 s
            b.Used(nullptr, false);
        }
        // Calls, with pauses between them in which the keep-alive has its turn.
        for (int i = 0; i < 100; ++i) {
            {
                const std::lock_guard<std::recursive_mutex> lock(b.Lock());
                TZUZIrezav& broker = b.Broker();
                broker.SetRemoteProcedure("ECHO");
                SetLiteralParam(broker.Param(), 0, std::to_string(i));
                broker.Call();
                if (broker.Results().Lines() != std::vector<std::string>{std::to_string(i)})
                    wrong.push_back(std::to_string(i));
                b.Used(nullptr, true);
            }
            if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Count("PZK IM HERE") < 3 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        keptAlive = Count("PZK IM HERE");
        b.Close();
        afterClose = Count("PZK IM HERE");
    });
    home.join();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " calls got another reply";
    EXPECT_GE(keptAlive, 3);
    EXPECT_EQ(Count("ECHO"), 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Count("PZK IM HERE"), afterClose);
    ExpectNothingLeftOpen();
}

}  // namespace

// A call whose connection the server resets (10054) disconnects the broker; the next call
// connects and signs on again. The listener here answers by procedure name and resets the
// connection on the procedure "RESETME".
#include "BrokerChecks.h"
#include "MessageBox.h"
#include "ProgramStart.h"
#include "Trpcb.h"

#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class ResettingListener {
public:
    ResettingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~ResettingListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    int Connections() const { return connections_; }
    int SignOns() const { return signOns_; }

private:
    static std::string Reply(const std::string& data) { return std::string(2, '\0') + data + '\x04'; }
    static void Reset(int c) {
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c);
    }
    bool Readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        while (!stop_)
            if (::poll(&p, 1, 20) > 0) return true;
        return false;
    }
    void Run() {
        const std::pair<const char*, const char*> answers[] = {
            {"KVY SIGNON SETUP", "SRV\r\nVOL\r\nUCI\r\n9200\r\n\r\n0\r\n"},
            {"KVY AV CODE", "9\r\n0\r\n0\r\n\r\n\r\n0\r\n"},
            {"KVY DIVISION GET", "0\r\n"},
            {"KVY GET USER INFO", "9\r\nUSER,NINE\r\n"},
            {"PZK GET BROKER INFO", "300\r\n"},
            {"PZK CREATE CONTEXT", "1"},
            {"ECHO", "ok"},
        };
        while (Readable(fd_)) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++connections_;
            std::string buffer;
            char chunk[4096];
            bool open = true;
            while (open && Readable(c)) {
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                buffer.append(chunk, static_cast<size_t>(n));
                // The client sends one request and waits for its reply: a request is complete
                // when what arrived ends with the byte 4.
                if (buffer.empty() || buffer.back() != '\x04') continue;
                {
                    const std::string request = buffer;
                    buffer.clear();
                    std::string data;
                    if (request.find("RESETME") != std::string::npos) {
                        // Both segments and a part of the data, then the reset.
                        const std::string part = std::string(2, '\0') + "par";
                        ::send(c, part.data(), part.size(), MSG_NOSIGNAL);
                        Reset(c);
                        open = false;
                        break;
                    }
                    if (request.find("#BYE#") != std::string::npos) {
                        data = "#BYE#";
                        open = false;
                    } else if (request.find("TCPConnect") != std::string::npos) {
                        data = "accept";
                    } else {
                        for (auto [name, answer] : answers)
                            if (request.find(name) != std::string::npos) {
                                data = answer;
                                if (std::string(name) == "KVY AV CODE") ++signOns_;
                                break;
                            }
                    }
                    const std::string r = Reply(data);
                    ::send(c, r.data(), r.size(), MSG_NOSIGNAL);
                }
            }
            if (open) ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> signOns_{0};
    std::thread thread_;
};

TEST(BrokerReset, ResetConnectionDisconnectsAndTheNextCallSignsOnAgain) {
    SetProgramStarter([](const ProgramStartRequest&) { return 2; });
    SetMessageBoxHandler([](const MessageBoxRequest&) { return int(mrOk); });
    ResettingListener listener;
    {
        TZUZIrezav b(nullptr);
        b.SetServer("127.0.0.1");
        b.SetListenerPort(listener.Port());
        b.SetAccessVerifyCodes("a;b");
        b.SetConnected(true);
        ASSERT_TRUE(b.Connected()) << b.RPCBError;
        b.SetRemoteProcedure("RESETME");
        const EBrokerError e = BrokerErrorOf([&] { b.strCall(); });
        EXPECT_EQ(e.Code, 10054);
        EXPECT_EQ(e.Mnemonic, "WSAECONNRESET");
        EXPECT_FALSE(b.Connected());
        EXPECT_EQ(b.Socket(), 0);
        EXPECT_FALSE(b.Pulse().isActive());
        EXPECT_FALSE(BrokerConnections);

        b.SetRemoteProcedure("ECHO");
        EXPECT_EQ(b.strCall(), "ok") << b.RPCBError;
        EXPECT_TRUE(b.Connected());
        EXPECT_EQ(listener.Connections(), 2);
        EXPECT_EQ(listener.SignOns(), 2);
    }
    SetProgramStarter({});
    SetMessageBoxHandler({});
}

} // namespace

// A broker listener for transport tests: it listens on an ephemeral loopback port and serves on
// its own thread (the client under test blocks the test's thread). It reads each request up to
// its end, answers handshakes ("accept" or a scripted text) and calls with scripted bytes, and
// records what it received. It does not decode parameters.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedListener {
public:
    struct Reply {
        std::string Bytes;                        // the reply as sent (see MakeReply)
        size_t CloseAfter = std::string::npos;    // close the connection after this many bytes
        std::function<void()> BeforeSend;         // runs on the listener's thread first
        bool CloseAfterReply = false;             // close the connection once the reply is out
        bool Reset = false;                       // close (CloseAfter, CloseAfterReply) with a reset
        bool Endless = false;                     // after Bytes, data without an end byte until the client closes
        size_t PauseAt = std::string::npos;       // after this many bytes, run Pause, then send the rest
        std::function<void()> Pause = nullptr;
    };
    // Security length, security segment, application length, application segment, data, byte 4.
    static std::string MakeReply(const std::string& data, const std::string& security = "",
                                 const std::string& application = "");

    // backlog: of the listening socket. acceptNow false: connections wait in the accept queue
    // until StartAccepting.
    explicit ScriptedListener(int backlog = 8, bool acceptNow = true);
    ~ScriptedListener();
    ScriptedListener(const ScriptedListener&) = delete;
    ScriptedListener& operator=(const ScriptedListener&) = delete;

    int Port() const { return port_; }

    // Behaviour; set before the client connects.
    // Callback protocol only: a single-connection handshake is dropped (closed, or reset).
    void SetCallbackOnly(bool resetOnDrop = false);
    // A single-connection handshake is recorded and left unanswered (after onHandshake runs on
    // the listener's thread), the connection open until the client ends it.
    void SetSingleHandshakeUnanswered(std::function<void()> onHandshake);
    // The data that answers a handshake (default "accept").
    void SetHandshakeAnswer(const std::string& data);
    // The next n calls are answered with the application segment "U411".
    void SetU411(int n);
    void StartAccepting();
    // How a callback handshake answered "accept" goes on: connect back (from the loopback
    // address 127.0.0.1), connect back from another address, or never connect back.
    void SetConnectBackFrom(const std::string& address);
    void SetNoConnectBack();
    // Runs on the listener's thread once a callback handshake is answered (and the connection
    // back, if any, was made and then closed by the client or given up after 5 s).
    void SetAfterCallbackHandshake(std::function<void()> action);
    // Bytes that arrived on a connection back that the listener does not serve.
    std::string ReceivedOnConnectBack() const;
    // Answers to calls, in order; with none left a call gets an empty result.
    void AddReply(Reply reply);
    void AddReply(const std::string& data) {
        Reply reply;
        reply.Bytes = MakeReply(data);
        AddReply(std::move(reply));
    }

    // What arrived.
    std::vector<std::string> Handshakes() const;  // every handshake request, in order
    std::vector<std::string> Calls() const;       // every other request, "#BYE#" included
    int CallbackPort() const;                     // the port of the last callback handshake
    // Waits (at most timeoutMs) until no connection is open and the listener waits for the
    // next one; false on time-out.
    bool WaitIdle(int timeoutMs = 5000) const;
    // How the last served connection ended: true when the client reset it.
    bool LastEndWasReset() const;

private:
    void Run();
    void Serve(int fd);
    bool ReadRequest(int fd, std::string& buffer, std::string& request, bool& reset);
    bool WaitReadable(int fd);
    bool SendAll(int fd, const char* data, size_t size);
    void CloseConnection(int fd, bool reset);

    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool idle_ = true;
    bool callbackOnly_ = false;
    std::function<void()> singleUnanswered_;
    bool resetOnDrop_ = false;
    std::string handshakeAnswer_ = "accept";
    int u411_ = 0;
    std::deque<Reply> replies_;
    std::vector<std::string> handshakes_;
    std::vector<std::string> calls_;
    int callbackPort_ = 0;
    bool lastEndWasReset_ = false;
    std::vector<int> open_;
    bool accepting_ = true;
    bool connectBack_ = true;
    std::string connectBackFrom_;  // empty: 127.0.0.1, and the connection back is served
    std::function<void()> afterCallbackHandshake_;
    std::string receivedOnConnectBack_;
};

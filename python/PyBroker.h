// The broker as a Python program holds it (orvel.Broker): one TZUZIrezav set up as orvel-rpc sets
// one up (no sign-on window, the codes handed in, TLS as asked), its state as Python sees it
// (closed, the connection lost, the stream being read), and the keep-alive that runs while the
// broker is idle. Nothing here knows Python: PyModule.cpp turns it into Python's types and errors.
//
// Threads: the broker is used by the thread that made it (Home()), as every broker is; a thread
// of its own only sends the keep-alive call, while the broker is idle and connected, under the
// same lock (Lock()) that every use of the broker takes. The keep-alive thread never touches a
// Python object.
#pragma once
#include "Secret.h"
#include "Trpcb.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvel {

// How orvel.Broker() was called.
struct TPyBrokerOptions {
    std::optional<std::string> Server;  // default: the Server setting
    std::optional<int> Port;            // default: the ListenerPort setting
    bool Tls = false;                   // encrypt whatever the TLS setting says (it is never lowered)
    std::optional<std::string> CAFile;  // the CAs to trust instead of TLSCAFile; implies Tls
    std::optional<int> TimeOut;         // seconds, the broker's smallest limit is 30
};

class TPyBroker {
public:
    explicit TPyBroker(const TPyBrokerOptions& options);
    ~TPyBroker();
    TPyBroker(const TPyBroker&) = delete;
    TPyBroker& operator=(const TPyBroker&) = delete;

    std::thread::id Home() const { return FHome; }
    // Taken around every use of Broker(); the keep-alive takes it too. Recursive: a stream that
    // Python's collector closes in the middle of a use of its broker closes under the same lock.
    std::recursive_mutex& Lock() { return FLock; }
    TZUZIrezav& Broker() { return *FBroker; }

    // Closed: every use raises.
    bool Closed() const { return !FBroker; }
    // The broker error that lost the connection after a sign-on with codes: the codes are gone,
    // so the broker cannot connect again, and every use raises this error.
    const EBrokerError* Lost() const { return FLost.get(); }
    // Codes were handed in (sign_on).
    bool CodesGiven() const { return FCodesGiven; }

    // Connects and signs on with the codes ("access;verify"), which are wiped.
    void SignOn(TSecret codes, const std::string& division);
    // Every use ends here (the lock held): the keep-alive's wait starts again, and a failure that
    // took the connection with it (wasConnected: the broker was connected before) is kept.
    void Used(const EBrokerError* failure, bool wasConnected);

    // The stream being read (at most one): while it is open no call goes out.
    TReplyStream* Stream() { return FStream.get(); }
    uint64_t StreamId() const { return FStreamId; }
    // Starts a stream of the broker's RemoteProcedure and Param; returns its id.
    uint64_t OpenStream();
    // The stream with this id ends (read to its end, or left: the rest of its reply is read away
    // by the next call); another id names a stream that has ended already.
    void CloseStream(uint64_t id);

    // Disconnects and lets the broker go; every use afterwards raises. Takes the lock itself.
    void Close();

    // Ends every keep-alive thread of the process (before the interpreter goes).
    static void StopAllKeepAlives();

private:
    void KeepAlive();
    // Takes the broker off the list of live ones and ends its keep-alive thread.
    void StopKeepAlive();
    void EndKeepAliveThread();

    std::thread::id FHome;
    std::recursive_mutex FLock;
    std::unique_ptr<TZUZIrezav> FBroker;
    std::unique_ptr<EBrokerError> FLost;
    bool FCodesGiven = false;
    std::unique_ptr<TReplyStream> FStream;
    uint64_t FStreamId = 0;

    // The keep-alive: it waits until the broker has been idle for its interval.
    std::condition_variable_any FWake;
    std::chrono::steady_clock::time_point FLastUse;
    bool FStopKeepAlive = false;
    bool FKeepAliveParked = false;  // it waits for the broker to be connected and idle
    std::thread FKeepAlive;
};

}  // namespace orvel

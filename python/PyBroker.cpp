// The broker as a Python program holds it (see the header).
#include "PyBroker.h"

#include "RpcBroker.h"
#include "Wsockc.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <set>
#include <utility>

namespace orvel {

namespace {

// The brokers whose keep-alive threads run, so that they end before the interpreter does.
std::mutex& LiveLock() {
    static std::mutex lock;
    return lock;
}
std::set<TPyBroker*>& Live() {
    static std::set<TPyBroker*> live;
    return live;
}

}  // namespace

TPyBroker::TPyBroker(const TPyBrokerOptions& options)
    : FHome(std::this_thread::get_id()), FBroker(std::make_unique<TZUZIrezav>(nullptr)) {
    RpcArgs a;
    a.TimeOut = options.TimeOut;
    a.Tls = options.Tls || options.CAFile.has_value();
    a.TlsCaFile = options.CAFile;
    ConfigureBroker(*FBroker, a, {});
    if (options.Server) FBroker->SetServer(*options.Server);
    if (options.Port) FBroker->SetListenerPort(*options.Port);
    FLastUse = std::chrono::steady_clock::now();
    // A thread with an event loop (a Qt program's) runs the broker's own keep-alive timer.
    if (QAbstractEventDispatcher::instance()) return;
    {
        const std::lock_guard<std::mutex> lock(LiveLock());
        Live().insert(this);
    }
    FKeepAlive = std::thread([this] { KeepAlive(); });
}

TPyBroker::~TPyBroker() {
    StopKeepAlive();
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    FStream.reset();
    FBroker.reset();  // disconnects
}

void TPyBroker::SignOn(TSecret codes, const std::string& division) {
    FBroker->SetAccessVerifyCodes(codes.View());
    codes.Clear();
    FBroker->LogIn().Division = division;
    FCodesGiven = true;
    struct TWipe {
        TZUZIrezav& Broker;
        ~TWipe() { Broker.SetAccessVerifyCodes({}); }  // signed on or not, the codes go
    } wipe{*FBroker};
    FBroker->SetConnected(true);
}

void TPyBroker::Used(const EBrokerError* failure, bool wasConnected) {
    if (failure && wasConnected && FCodesGiven && FBroker && !FBroker->Connected())
        FLost = std::make_unique<EBrokerError>(*failure);
    FLastUse = std::chrono::steady_clock::now();
    // A keep-alive waiting for its time sees the new time then; one that waits for the broker to
    // be connected is woken.
    if (FKeepAliveParked) FWake.notify_all();
}

uint64_t TPyBroker::OpenStream() {
    FStream = std::make_unique<TReplyStream>(*FBroker);
    return ++FStreamId;
}

void TPyBroker::CloseStream(uint64_t id) {
    if (id != FStreamId || !FStream) return;
    FStream.reset();
    Used(nullptr, false);
}

void TPyBroker::Close() {
    StopKeepAlive();
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    FStream.reset();
    if (FBroker) FBroker->SetConnected(false);
    FBroker.reset();
}

void TPyBroker::KeepAlive() {
    std::unique_lock<std::recursive_mutex> lock(FLock);
    while (!FStopKeepAlive) {
        // Only a broker that is connected, idle and reading no stream is kept alive.
        if (!FBroker || !FBroker->Connected() || FStream || FLost) {
            FKeepAliveParked = true;
            FWake.wait(lock);
            FKeepAliveParked = false;
            continue;
        }
        const auto due = FLastUse + std::chrono::milliseconds(FBroker->Pulse().interval());
        if (std::chrono::steady_clock::now() < due) {
            FWake.wait_until(lock, due);
            continue;
        }
        try {
            FBroker->DoPulseOnTimer(nullptr);
            Used(nullptr, true);
        } catch (const EBrokerError& e) {
            Used(&e, true);
        } catch (...) {
            Used(nullptr, true);  // nothing to tell: the next use finds the broker as it is
        }
    }
}

void TPyBroker::StopKeepAlive() {
    const std::lock_guard<std::mutex> live(LiveLock());
    Live().erase(this);
    EndKeepAliveThread();
}

void TPyBroker::EndKeepAliveThread() {
    {
        const std::lock_guard<std::recursive_mutex> lock(FLock);
        FStopKeepAlive = true;
    }
    FWake.notify_all();
    if (FKeepAlive.joinable()) FKeepAlive.join();
}

void TPyBroker::StopAllKeepAlives() {
    // Under the list's lock throughout: a broker going on another thread waits for it.
    const std::lock_guard<std::mutex> lock(LiveLock());
    for (TPyBroker* b : Live()) b->EndKeepAliveThread();
    Live().clear();
}

}  // namespace orvel

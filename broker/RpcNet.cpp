#include "RpcNet.h"

#include "Clock.h"
#include "Cursor.h"
#include "WsockcConnect.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace orvel {

std::array<WinTaskRec, MaxLookupInstances + 1> WRec;

namespace {

// While a lookup waits, this timer wakes the event loop so that the time limit is looked at
// even when no other event arrives.
constexpr int WaitWakeIntervalMs = 20;

// The addresses of a name, of both families, as text: the transport's lookup (the system's
// resolver), in the order a connect tries them; none when the name does not resolve.
std::vector<std::string> ResolveAddresses(const std::string& hostName) {
    std::vector<TNetAddress> addresses;
    std::string why;
    std::vector<std::string> out;
    if (NetLookup(hostName, addresses, why) != 0) return out;
    for (const TNetAddress& a : addresses) out.push_back(a.Text());
    return out;
}

// Answers of lookups run on threads of their own reach the application's thread through this
// object (a child of the application object). A thread posts its answer under the mutex while
// the object lives; the object's end takes the mutex, so no answer is posted to it after that.
struct TAnswerPost {
    std::mutex Mutex;
    QObject* Receiver = nullptr;  // nullptr once the application object has gone
};
class TAnswerReceiver : public QObject {
public:
    TAnswerReceiver(std::shared_ptr<TAnswerPost> post, QObject* parent) : QObject(parent), FPost(std::move(post)) {}
    ~TAnswerReceiver() override {
        std::lock_guard<std::mutex> lock(FPost->Mutex);
        FPost->Receiver = nullptr;
    }

private:
    std::shared_ptr<TAnswerPost> FPost;
};

std::shared_ptr<TAnswerPost> AnswerPost() {
    static std::shared_ptr<TAnswerPost> post = std::make_shared<TAnswerPost>();
    std::lock_guard<std::mutex> lock(post->Mutex);
    if (!post->Receiver) post->Receiver = new TAnswerReceiver(post, QCoreApplication::instance());
    return post;
}

// Lookups abandoned before their answer came (the application's thread only).
std::set<int>& Abandoned() {
    static std::set<int> ids;
    return ids;
}

int SystemLookupStart(const std::string& hostName, THostLookupAnswer answer) {
    if (!QCoreApplication::instance()) {
        // No event loop to deliver an answer: resolve in place.
        answer(ResolveAddresses(hostName));
        return 0;
    }
    static int lastId = 0;
    const int id = ++lastId;
    std::thread([id, hostName, answer = std::move(answer), post = AnswerPost()]() mutable {
        std::vector<std::string> addresses = ResolveAddresses(hostName);
        std::lock_guard<std::mutex> lock(post->Mutex);
        if (!post->Receiver) return;
        QMetaObject::invokeMethod(
            post->Receiver,
            [id, answer = std::move(answer), addresses = std::move(addresses)] {
                if (Abandoned().erase(id) == 0) answer(addresses);
            },
            Qt::QueuedConnection);
    }).detach();
    return id;
}

void SystemLookupAbort(int lookupId) { Abandoned().insert(lookupId); }

THostResolver& Resolver() {
    static THostResolver r{SystemLookupStart, SystemLookupAbort};
    return r;
}

TAddressPanelHook& PanelHook() {
    static TAddressPanelHook hook;
    return hook;
}

// Tells the answers of lookups apart: an answer that arrives for a lookup that has already
// ended (timed out) is dropped.
uint64_t& LookupSerial() {
    static uint64_t serial = 0;
    return serial;
}
std::array<uint64_t, MaxLookupInstances + 1> PendingSerial{};

bool ValidInstance(int inst) { return inst >= 1 && inst <= MaxLookupInstances; }

} // namespace

THostResolver SetHostResolver(THostResolver resolver) {
    THostResolver old = Resolver();
    if (resolver.Start)
        Resolver() = std::move(resolver);
    else
        Resolver() = THostResolver{SystemLookupStart, SystemLookupAbort};
    return old;
}

TAddressPanelHook SetAddressPanelHook(TAddressPanelHook hook) {
    TAddressPanelHook old = std::move(PanelHook());
    PanelHook() = std::move(hook);
    return old;
}

bool IsDottedAddress(const std::string& text) {
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t digits = 0;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            if (++digits > 3) return false;
            ++i;
        }
        if (digits == 0 || value > 255) return false;
        ++parts;
        if (i == text.size()) return parts == 4;
        if (text[i] != '.' || parts == 4) return false;
        ++i;
    }
}

int libOpen() {
    // The socket library needs no start and the answer needs no hidden window here: the lookup
    // reports through the event loop.
    WRec[1].InUse = true;
    return 1;
}

void libClose(int inst) {
    if (ValidInstance(inst)) WRec[inst].InUse = false;
}

void PZKGHIP(int inst, int lookupId) {
    if (!ValidInstance(inst)) return;
    WinTaskRec& rec = WRec[inst];
    rec.hTCP = lookupId;
    rec.chrTemp.clear();
    rec.CallWait = false;
    rec.strTemp.clear();
    if (rec.pTCPResult.empty()) {
        rec.chrTemp = HostUnknownText;
        if (PanelHook()) PanelHook()(HostUnknownText);
    } else {
        rec.chrTemp = rec.pTCPResult.front().substr(0, 512);
    }
}

int libGetHostIP1(int inst, const std::string& HostName, std::string& outcome) {
    outcome.clear();
    ScopedHourglass hourglass;
    if (HostName.empty()) {
        outcome = NoNameToResolveText;
        return -1;
    }
    if (!ValidInstance(inst)) {
        outcome = HostUnknownText;
        return -1;
    }
    WinTaskRec& rec = WRec[inst];
    if (rec.CallWait) {
        outcome = CallInProgressText;
        return -1;
    }
    switch (IsDottedAddress(HostName) ? TServerAddress::TKind::IPv4 : ParseServerAddress(HostName).Kind) {
    case TServerAddress::TKind::IPv4:
    case TServerAddress::TKind::IPv6:
        outcome = HostName;
        return 0;
    case TServerAddress::TKind::Invalid:
        // A malformed address is never looked up.
        outcome = NotAnAddressText;
        if (PanelHook()) PanelHook()(NotAnAddressText);
        return 0;
    case TServerAddress::TKind::Name:
        break;
    }

    rec.pTCPResult.clear();
    rec.CallWait = true;
    rec.CallAbort = false;
    const uint64_t serial = ++LookupSerial();
    PendingSerial[inst] = serial;
    auto answered = std::make_shared<bool>(false);
    auto answeredId = std::make_shared<int>(0);
    const THostResolver resolver = Resolver();  // a copy: the lookup keeps the resolver it started with
    const int id = resolver.Start(HostName, [inst, serial, answered, answeredId](const std::vector<std::string>& addresses) {
        if (*answered || PendingSerial[inst] != serial || !WRec[inst].CallWait) return;
        *answered = true;
        WRec[inst].pTCPResult = addresses;
        PZKGHIP(inst, *answeredId);
    });
    *answeredId = id;
    rec.hTCP = id;

    if (rec.CallWait) {
        const int64_t started = ClockMilliseconds();
        QTimer wake;
        const bool loop = QCoreApplication::instance() && QAbstractEventDispatcher::instance();
        if (loop) wake.start(WaitWakeIntervalMs);
        while (rec.CallWait) {
            if (!loop || ClockMilliseconds() - started >= HostLookupTimeLimit) {
                // No answer in time: the name counts as not resolved.
                if (resolver.Abort) resolver.Abort(id);
                *answered = true;
                rec.pTCPResult.clear();
                PZKGHIP(inst, id);
                break;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    PendingSerial[inst] = 0;
    rec.pTCPResult.clear();
    outcome = rec.chrTemp;
    return 0;
}

}  // namespace orvel

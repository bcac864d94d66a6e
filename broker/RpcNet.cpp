#include "RpcNet.h"

#include "Clock.h"
#include "Cursor.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

#include <memory>

namespace orvel {

std::array<WinTaskRec, MaxLookupInstances + 1> WRec;

namespace {

// While a lookup waits, this timer wakes the event loop so that the time limit is looked at
// even when no other event arrives.
constexpr int WaitWakeIntervalMs = 20;

std::vector<std::string> Ipv4Addresses(const QHostInfo& info) {
    std::vector<std::string> out;
    if (info.error() != QHostInfo::NoError) return out;
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) out.push_back(a.toString().toStdString());
    return out;
}

int QtLookupStart(const std::string& hostName, THostLookupAnswer answer) {
    const QString name = QString::fromLatin1(hostName.data(), static_cast<qsizetype>(hostName.size()));
    if (!QCoreApplication::instance()) {
        // No event loop to deliver an answer: resolve in place.
        answer(Ipv4Addresses(QHostInfo::fromName(name)));
        return 0;
    }
    return QHostInfo::lookupHost(name, QCoreApplication::instance(),
                                 [answer = std::move(answer)](const QHostInfo& info) { answer(Ipv4Addresses(info)); });
}

void QtLookupAbort(int lookupId) { QHostInfo::abortHostLookup(lookupId); }

THostResolver& Resolver() {
    static THostResolver r{QtLookupStart, QtLookupAbort};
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
        Resolver() = THostResolver{QtLookupStart, QtLookupAbort};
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
    // The socket library needs no start and the answer needs no hidden window here: QHostInfo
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
    if (IsDottedAddress(HostName)) {
        outcome = HostName;
        return 0;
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

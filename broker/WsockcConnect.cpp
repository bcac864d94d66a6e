#include "WsockcConnect.h"

#include "Clock.h"

#include <algorithm>
#include <cerrno>

#include "WsockcWinsock.h"

#ifndef _WIN32
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace orvel {

namespace {

// getaddrinfo's addresses of text, each once, in its order.
int SystemAddresses(const std::string& text, int flags, int family, std::vector<TNetAddress>& out) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(text.c_str(), nullptr, &hints, &list);
    if (rc != 0) return WsaCodeFromAddrInfo(rc, errno);
    for (const addrinfo* a = list; a && out.size() < kMaxAddressesTried; a = a->ai_next) {
        TNetAddress address;
        int port = 0;
        if (!FromSocketAddress(a->ai_addr, static_cast<size_t>(a->ai_addrlen), address, port)) continue;
        const auto same = [&](const TNetAddress& b) { return b.SameHost(address) && b.Family == address.Family; };
        if (std::none_of(out.begin(), out.end(), same)) out.push_back(address);
    }
    ::freeaddrinfo(list);
    return out.empty() ? kWsaHostNotFound : 0;
}

// The families take turns, the family of the system's first address first; within a family the
// system's order stays (RFC 8305, section 4).
std::vector<TNetAddress> TakingTurns(const std::vector<TNetAddress>& addresses) {
    if (addresses.empty()) return {};
    const TAddressFamily first = addresses.front().Family;
    std::vector<TNetAddress> mine, other, out;
    for (const TNetAddress& a : addresses) (a.Family == first ? mine : other).push_back(a);
    for (size_t i = 0; i < std::max(mine.size(), other.size()); ++i) {
        if (i < mine.size()) out.push_back(mine[i]);
        if (i < other.size()) out.push_back(other[i]);
    }
    return out;
}

} // namespace

int NetLookup(const std::string& server, std::vector<TNetAddress>& addresses, std::string& why) {
    addresses.clear();
    why.clear();
    const TServerAddress parsed = ParseServerAddress(server);
    switch (parsed.Kind) {
    case TServerAddress::TKind::Invalid:
        why = parsed.Why;
        return kWsaHostNotFound;
    case TServerAddress::TKind::IPv4:
        addresses.push_back(parsed.Address);
        return 0;
    case TServerAddress::TKind::IPv6:
        if (parsed.Zone.empty()) {
            addresses.push_back(parsed.Address);
            return 0;
        }
        // The zone's interface number: the system reads "addr%zone" without any lookup.
        if (SystemAddresses(parsed.Host + "%" + parsed.Zone, AI_NUMERICHOST, AF_INET6, addresses) != 0) {
            addresses.clear();
            why = "\"" + server + "\" is not a valid address: its zone \"" + parsed.Zone +
                  "\" is no network interface of this machine for that address";
            return kWsaHostNotFound;
        }
        return 0;
    case TServerAddress::TKind::Name:
        break;
    }
    std::vector<TNetAddress> found;
    const int rc = SystemAddresses(server, 0, AF_UNSPEC, found);
    if (rc != 0) return rc;
    addresses = TakingTurns(found);
    return 0;
}

TConnectOutcome NetConnectFirst(const std::vector<TNetAddress>& addresses, int port, const TNetDeadline& deadline,
                                TSocket& out) {
    struct TAttempt {
        TSocket Socket;
        TNetAddress To;
    };
    TConnectOutcome outcome;
    const size_t count = std::min(addresses.size(), kMaxAddressesTried);
    if (count == 0) {
        outcome.Code = kWsaHostNotFound;
        return outcome;
    }
    std::vector<TAttempt> running;  // connects under way
    int firstFailure = 0;           // the failure of the first address, once it failed
    bool anySocket = false;
    size_t next = 0;
    int64_t nextStart = 0;  // ClockMilliseconds() at which the next attempt starts anyway
    const auto failed = [&](size_t index, int code) {
        if (index == 0) firstFailure = code;
    };
    std::vector<size_t> runningIndex;
    for (;;) {
        // Start the next attempt when none is under way, or when the one before has had its time.
        while (next < count && (running.empty() || ClockMilliseconds() >= nextStart)) {
            const size_t index = next++;
            TAttempt attempt;
            attempt.To = addresses[index];
            if (const int rc = TSocket::Create(attempt.Socket, attempt.To.Family)) {
                failed(index, rc);
                continue;
            }
            anySocket = true;
            const int rc = attempt.Socket.StartConnect(attempt.To, port);
            if (rc == 0) {
                out = std::move(attempt.Socket);
                outcome.To = attempt.To;
                return outcome;
            }
            if (rc != kWsaInProgress) {
                failed(index, rc);
                continue;
            }
            running.push_back(std::move(attempt));
            runningIndex.push_back(index);
            nextStart = ClockMilliseconds() + kNextAttemptMs;
        }
        if (running.empty()) {
            outcome.Code = firstFailure;
            outcome.NoSocket = !anySocket;
            return outcome;
        }
        if (deadline.Passed()) {
            outcome.Code = kWsaTimedOut;
            return outcome;
        }
        // Wait until an attempt is done, the next one is due, or the deadline: a slice at most,
        // so that a clock the tests replace is honoured.
        int64_t wait = 50;
        if (next < count) wait = std::min<int64_t>(wait, std::max<int64_t>(nextStart - ClockMilliseconds(), 0));
        if (deadline.Active) wait = std::min<int64_t>(wait, deadline.RemainingMs());
        std::vector<TSocket*> sockets;
        for (TAttempt& a : running) sockets.push_back(&a.Socket);
        bool readyFlags[kMaxAddressesTried] = {};
        if (const int rc = TSocket::WaitConnecting(sockets.data(), sockets.size(), static_cast<int>(wait), readyFlags)) {
            outcome.Code = rc;
            return outcome;
        }
        for (size_t i = running.size(); i-- > 0;) {
            if (!readyFlags[i]) continue;
            const int rc = running[i].Socket.FinishConnect();
            if (rc == 0) {
                out = std::move(running[i].Socket);
                outcome.To = running[i].To;
                return outcome;  // the other attempts close as they go
            }
            failed(runningIndex[i], rc);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            runningIndex.erase(runningIndex.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

}  // namespace orvel

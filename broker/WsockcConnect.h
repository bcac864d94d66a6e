// Looking up the server and connecting to it, for both address families: the one place where
// the transport (and orvel-rpc --check) turns a server text into a connected socket. A name is
// looked up with getaddrinfo for any family; the addresses are tried as RFC 8305 ("Happy
// Eyeballs") has it: in the system's order, the families taking turns, each next attempt
// started when the one before failed or kNextAttemptMs after it began, all within the one
// deadline of the connect; the first to connect is kept and the others are closed.
#pragma once
#include "WsockcAddress.h"
#include "WsockcSocket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {

inline constexpr int64_t kNextAttemptMs = 250;
// The most addresses of one name that are tried.
inline constexpr size_t kMaxAddressesTried = 16;

// The addresses of server (a name, "10.1.2.3", "::1", "[::1]", "fe80::1%eth0"): 0 with at
// least one address, in the order they are to be tried; else the Windows Sockets code of the
// failure (11001 "WSAHOST_NOT_FOUND" for a name that does not resolve) and, for a malformed
// address or an unknown zone, why receives the reason in words ("\"::g\" is not a valid
// address"). A literal is never looked up.
int NetLookup(const std::string& server, std::vector<TNetAddress>& addresses, std::string& why);

// The outcome of NetConnectFirst.
struct TConnectOutcome {
    int Code = 0;           // 0: connected; else the failure of the first address tried, or
                            // 10060 "WSAETIMEDOUT" when the deadline passed first
    bool NoSocket = false;  // no socket could be made for any address (Code tells why)
    TNetAddress To;         // the address connected to
};

// Connects to the first of addresses (NetLookup's order) that answers, within deadline; the
// connected socket goes to out.
TConnectOutcome NetConnectFirst(const std::vector<TNetAddress>& addresses, int port, const TNetDeadline& deadline,
                                TSocket& out);

}  // namespace orvel

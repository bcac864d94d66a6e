// The socket layer under the transport: one small interface with a POSIX and a Winsock variant.
// A socket is non-blocking while it connects or listens, and every such wait is a poll that
// ends at a deadline of the replaceable clock. A connected socket reads and sends blocking, in
// slices of 50 ms (its socket time-outs) after each of which the deadline is checked; the last
// stretch before a deadline is polled, so no wait outlasts its deadline. (Winsock sockets stay
// non-blocking throughout: a timed-out blocking call leaves them in an undefined state.)
// Every operation returns its failure as a Windows Sockets code (0: success; 10054
// "WSAECONNRESET", 10060 "WSAETIMEDOUT", 11001 "WSAHOST_NOT_FOUND", ...): there is no
// process-wide "last error", so one connection's failure never shows in another's.
#pragma once
#include "WsockcAddress.h"
#include "WsockcErrors.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvel {

// A moment in milliseconds of the replaceable clock (ClockMilliseconds). An inactive deadline
// never ends a wait.
struct TNetDeadline {
    bool Active = false;
    int64_t AtMs = 0;

    static TNetDeadline In(int64_t ms);  // ms from now
    static TNetDeadline Never() { return {}; }
    bool Passed() const;
    // Milliseconds left (0 once passed); -1 for an inactive deadline.
    int64_t RemainingMs() const;
    // The one of the two that ends first.
    TNetDeadline Earlier(const TNetDeadline& other) const;
};

// The Windows Sockets code of an errno value, and of a getaddrinfo() result.
int WsaCodeFromErrno(int err);
int WsaCodeFromAddrInfo(int rc, int err);

// The one owner of a socket: move-only; it closes the socket when it goes, with linger time 0
// (the connection is reset at once). Once closed or moved from, it is empty and every
// operation on it fails with 10038 "WSAENOTSOCK".

// What a TLS session reads from and writes to: the connection's socket here, bytes in memory in
// the TLS fuzz target. The calls are TSocket's, with its codes and deadlines.
class TByteLink {
public:
    // What waits unread, looked at without waiting and without reading it: nothing, bytes, or
    // the peer's end (closed: code 0; reset or another failure: its code).
    enum class TUnread { Nothing, Bytes, Ended };
    virtual int SendAll(const char* data, size_t size, const TNetDeadline& deadline) = 0;
    virtual int Receive(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline) = 0;
    virtual TUnread Unread(int& code) const = 0;

protected:
    ~TByteLink() = default;
};

class TSocket final : public TByteLink {
public:
    TSocket() = default;
    ~TSocket();
    TSocket(TSocket&& other) noexcept;
    TSocket& operator=(TSocket&& other) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    bool IsOpen() const;

    // A new TCP stream socket of the family in out.
    static int Create(TSocket& out, TAddressFamily family = TAddressFamily::IPv4);
    // Connects to address:port, waiting at most until deadline; a refused or unreachable server
    // fails at once with its code. The text forms take an address literal ("10.1.2.3", "::1").
    int Connect(const TNetAddress& address, int port, const TNetDeadline& deadline);
    int Connect(const std::string& address, int port, const TNetDeadline& deadline);
    // The two halves of Connect, for connecting to several addresses at once: StartConnect
    // answers 0 (connected), kWsaInProgress (under way: wait until WaitConnecting reports the
    // socket) or the failure; FinishConnect the outcome of a connect under way.
    int StartConnect(const TNetAddress& address, int port);
    int FinishConnect();
    // Waits at most timeoutMs until one of the n sockets (connects under way) is done; ready[i]
    // tells which. 0, or the failure of the wait.
    static int WaitConnecting(TSocket* const* sockets, size_t n, int timeoutMs, bool* ready);
    int Bind(const TNetAddress& address, int port);
    int Bind(const std::string& address, int port);
    int Listen(int backlog);
    // Waits (until deadline) for one connection and hands it to out; peer receives the peer's
    // address.
    int Accept(TSocket& out, TNetAddress& peer, const TNetDeadline& deadline);
    int Accept(TSocket& out, std::string& peerAddress, const TNetDeadline& deadline);
    int LocalAddress(TNetAddress& address, int& port) const;
    int LocalAddress(std::string& address, int& port) const;
    // Waits until bytes arrive (until deadline) and reads at most size of them; received 0
    // means the peer closed the connection. Bytes already there are read even after the
    // deadline.
    int Receive(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline) override;
    // Sends every byte, waiting (until deadline) while the peer does not take them.
    int SendAll(const char* data, size_t size, const TNetDeadline& deadline) override;
    TUnread Unread(int& code) const override;
    int SetLingerZero();
    // Closes now (linger as set); the handle is empty afterwards in every case.
    int Close();

private:
    intptr_t fd_ = -1;  // a descriptor, or a Winsock SOCKET
    bool slices_ = false;  // connected and blocking, a slice at most per call
};

// Starts and ends the use of the socket library (Winsock; nothing to do on POSIX).
int NetStartup();
int NetCleanup();
// The local host name.
int NetLocalHostName(std::string& name);
// The first address of name (an address literal or a host name), of either family, as text;
// official receives the canonical name.
int NetResolve(const std::string& name, std::string& address, std::string* official);
// A socket address (sockaddr_in or sockaddr_in6, length bytes) as an address and port; false
// for another family.
bool FromSocketAddress(const void* socketAddress, size_t length, TNetAddress& address, int& port);

}  // namespace orvel

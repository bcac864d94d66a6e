// The socket layer: the POSIX variant and the Winsock variant of one interface (see the
// header). The Windows Sockets codes are the numbers both variants report.
#include "WsockcSocket.h"

#include "Clock.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include "WsockcWinsock.h"

#ifdef _WIN32
using TNativeSocket = SOCKET;
using TPollFd = WSAPOLLFD;
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using TNativeSocket = int;
using TPollFd = pollfd;
#endif

namespace orvel {

namespace {

// Longest single wait: the deadline is checked against the clock after every slice, so a clock
// that tests replace is honoured as well as the real one.
constexpr int kPollSliceMs = 50;
// A blocking read or send of a connected socket waits one slice at most (its socket time-out);
// it is used while more than this is left of the deadline, so that a slice the system timer
// stretches a little still ends before the deadline. The last stretch is polled.
constexpr int64_t kBlockingLeftMs = 2 * kPollSliceMs;

#ifdef _WIN32
constexpr intptr_t kNoSocket = static_cast<intptr_t>(INVALID_SOCKET);
TNativeSocket Native(intptr_t fd) { return static_cast<TNativeSocket>(fd); }
int LastSocketError() { return WSAGetLastError(); }
bool WouldBlock(int code) { return code == WSAEWOULDBLOCK; }
bool InProgress(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
int NativePoll(TPollFd* p, int timeoutMs, unsigned n = 1) { return WSAPoll(p, n, timeoutMs); }
int CloseNative(TNativeSocket s) { return ::closesocket(s) == 0 ? 0 : LastSocketError(); }
int SetNonBlocking(TNativeSocket s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0 ? 0 : LastSocketError();
}
// Winsock leaves a socket whose blocking call timed out in an undefined state (bytes may be
// lost), so its connected sockets stay non-blocking and every wait is polled.
int SetBlockingSlices(TNativeSocket) { return 0; }
constexpr bool kBlockingSlices = false;
constexpr int kDontWait = 0;
constexpr int kSendFlags = 0;
#else
constexpr intptr_t kNoSocket = -1;
TNativeSocket Native(intptr_t fd) { return static_cast<TNativeSocket>(fd); }
int LastSocketError() { return WsaCodeFromErrno(errno); }
bool WouldBlock(int code) { return code == kWsaWouldBlock; }
bool InProgress(int code) { return code == kWsaWouldBlock || code == kWsaInProgress; }
int NativePoll(TPollFd* p, int timeoutMs, unsigned n = 1) {
    const int rc = ::poll(p, n, timeoutMs);
    return rc < 0 && errno == EINTR ? 0 : rc;
}
int CloseNative(TNativeSocket s) { return ::close(s) == 0 ? 0 : LastSocketError(); }
int SetNonBlocking(TNativeSocket s) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : LastSocketError();
}
// A connected socket blocks, a slice at most per call: a read that finds nothing yet is one
// system call that waits, not a read, a poll and a read again.
int SetBlockingSlices(TNativeSocket s) {
    const timeval slice{0, kPollSliceMs * 1000};
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0) return LastSocketError();
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice) != 0)
        return LastSocketError();
    return 0;
}
constexpr bool kBlockingSlices = true;
constexpr int kDontWait = MSG_DONTWAIT;
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// Waits until s is ready for events or the deadline passes: 0 when ready (or in an error or
// hang-up state that the next call reports), kWsaCancelled once the deadline has passed.
int Wait(TNativeSocket s, short events, const TNetDeadline& deadline) {
    for (;;) {
        const int64_t left = deadline.RemainingMs();
        const int timeout = left < 0 ? kPollSliceMs : static_cast<int>(std::min<int64_t>(left, kPollSliceMs));
        TPollFd p{};
        p.fd = s;
        p.events = events;
        const int rc = NativePoll(&p, timeout);
        if (rc > 0) return 0;
        if (rc < 0) return LastSocketError();
        if (deadline.Passed()) return kWsaCancelled;
    }
}

// Whether the next read or send of a socket in blocking slices may block: not in the last
// stretch of its deadline, where the call does not wait and the wait is polled.
bool MayBlock(bool slices, const TNetDeadline& deadline) {
    return slices && (!deadline.Active || deadline.RemainingMs() > kBlockingLeftMs);
}

// An address and port as the socket library takes them.
struct TSocketAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

TSocketAddress ToSocketAddress(const TNetAddress& address, int port) {
    TSocketAddress out;
    if (address.Family == TAddressFamily::IPv6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&out.Storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(static_cast<uint16_t>(port));
        std::copy(address.Bytes.begin(), address.Bytes.end(), reinterpret_cast<unsigned char*>(&sa->sin6_addr));
        sa->sin6_scope_id = address.ScopeId;
        out.Length = sizeof(sockaddr_in6);
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&out.Storage);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(static_cast<uint16_t>(port));
        std::copy(address.Bytes.begin(), address.Bytes.begin() + 4, reinterpret_cast<unsigned char*>(&sa->sin_addr));
        out.Length = sizeof(sockaddr_in);
    }
    return out;
}

// An address literal of either family; an empty address for any other text.
TNetAddress Literal(const std::string& text) {
    TNetAddress a;
    if (!ParseIPv4(text, a)) ParseIPv6(text, a);
    return a;
}

int FamilyOf(TAddressFamily family) { return family == TAddressFamily::IPv6 ? AF_INET6 : AF_INET; }

} // namespace

// ------------------------------------------------------------------ deadlines

TNetDeadline TNetDeadline::In(int64_t ms) { return {true, ClockMilliseconds() + ms}; }

bool TNetDeadline::Passed() const { return Active && ClockMilliseconds() >= AtMs; }

int64_t TNetDeadline::RemainingMs() const {
    if (!Active) return -1;
    return std::max<int64_t>(AtMs - ClockMilliseconds(), 0);
}

TNetDeadline TNetDeadline::Earlier(const TNetDeadline& other) const {
    if (!Active) return other;
    if (!other.Active) return *this;
    return AtMs <= other.AtMs ? *this : other;
}

// ------------------------------------------------------------------ error codes

#ifdef _WIN32
// Winsock reports its own codes already.
int WsaCodeFromErrno(int err) { return err; }
int WsaCodeFromAddrInfo(int rc, int) { return rc; }
#else
int WsaCodeFromErrno(int err) {
    switch (err) {
    case 0: return 0;
    case EINTR: return kWsaInterrupted;
    case EBADF: return kWsaBadHandle;
    case EACCES:
    case EPERM: return kWsaAccessDenied;
    case EFAULT: return kWsaFault;
    case EINVAL: return kWsaInvalid;
    case EMFILE:
    case ENFILE: return kWsaTooManySockets;
    case EWOULDBLOCK: return kWsaWouldBlock;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN: return kWsaWouldBlock;
#endif
    case EINPROGRESS: return kWsaInProgress;
    case EALREADY: return kWsaAlready;
    case ENOTSOCK: return kWsaNotSocket;
    case EDESTADDRREQ: return kWsaDestAddressRequired;
    case EMSGSIZE: return kWsaMessageSize;
    case EPROTOTYPE: return kWsaProtocolType;
    case ENOPROTOOPT: return kWsaNoProtocolOption;
    case EPROTONOSUPPORT: return kWsaProtocolNotSupported;
    case ESOCKTNOSUPPORT: return kWsaSocketTypeNotSupported;
    case EOPNOTSUPP: return kWsaOperationNotSupported;
    case EPFNOSUPPORT: return kWsaProtocolFamilyNotSupported;
    case EAFNOSUPPORT: return kWsaAddressFamilyNotSupported;
    case EADDRINUSE: return kWsaAddressInUse;
    case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
    case ENETDOWN: return kWsaNetDown;
    case ENETUNREACH: return kWsaNetUnreachable;
    case ENETRESET: return kWsaNetReset;
    case ECONNABORTED: return kWsaConnAborted;
    case ECONNRESET:
    case EPIPE: return kWsaConnReset;  // sending on a connection the peer has reset
    case ENOBUFS:
    case ENOMEM: return kWsaNoBuffers;
    case EISCONN: return kWsaIsConnected;
    case ENOTCONN: return kWsaNotConnected;
    case ESHUTDOWN: return kWsaShutdown;
    case ETOOMANYREFS: return kWsaTooManyRefs;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnRefused;
    case ELOOP: return kWsaLoop;
    case ENAMETOOLONG: return kWsaNameTooLong;
    case EHOSTDOWN: return kWsaHostDown;
    case EHOSTUNREACH: return kWsaHostUnreachable;
    case ENOTEMPTY: return kWsaNotEmpty;
    case EUSERS: return kWsaUsers;
    case EDQUOT: return kWsaDiskQuota;
    case ESTALE: return kWsaStale;
    case EREMOTE: return kWsaRemote;
    default: return err;
    }
}

int WsaCodeFromAddrInfo(int rc, int err) {
    switch (rc) {
    case 0: return 0;
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
    case EAI_MEMORY: return kWsaNoBuffers;
    case EAI_SYSTEM: return WsaCodeFromErrno(err);
    default: return kWsaNoRecovery;
    }
}
#endif

// ------------------------------------------------------------------ the handle

TSocket::~TSocket() {
    if (IsOpen()) {
        SetLingerZero();
        Close();
    }
}

TSocket::TSocket(TSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoSocket)), slices_(std::exchange(other.slices_, false)) {}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
    if (this != &other) {
        TSocket gone(std::move(*this));
        fd_ = std::exchange(other.fd_, kNoSocket);
        slices_ = std::exchange(other.slices_, false);
    }
    return *this;
}

bool TSocket::IsOpen() const { return fd_ != kNoSocket; }

int TSocket::Create(TSocket& out, TAddressFamily family) {
#ifdef _WIN32
    const TNativeSocket s = ::socket(FamilyOf(family), SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return LastSocketError();
#else
    const TNativeSocket s = ::socket(FamilyOf(family), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return LastSocketError();
#endif
    TSocket made;
    made.fd_ = static_cast<intptr_t>(s);
    if (const int rc = SetNonBlocking(s)) return rc;
    out = std::move(made);
    return 0;
}

int TSocket::StartConnect(const TNetAddress& address, int port) {
    if (!IsOpen()) return kWsaNotSocket;
    // A number that is no port is never cut down to 16 bits and connected to.
    if (port < 1 || port > 65535) return kWsaAddressNotAvailable;
    if (address.Empty()) return kWsaAddressFamilyNotSupported;
    const TSocketAddress sa = ToSocketAddress(address, port);
    if (::connect(Native(fd_), sa.Get(), sa.Length) != 0) {
        const int started = LastSocketError();
        if (!InProgress(started) && started != kWsaInterrupted) return started;
        return kWsaInProgress;
    }
    return FinishConnect();
}

int TSocket::FinishConnect() {
    if (!IsOpen()) return kWsaNotSocket;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(Native(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return LastSocketError();
#ifdef _WIN32
    if (err) return err;
#else
    if (err) return WsaCodeFromErrno(err);
#endif
    // The connect waited non-blocking up to its deadline (a blocking connect would end at the
    // first slice); the data phase waits in blocking slices.
    if (const int rc = SetBlockingSlices(Native(fd_))) return rc;
    slices_ = kBlockingSlices;
    return 0;
}

int TSocket::WaitConnecting(TSocket* const* sockets, size_t n, int timeoutMs, bool* ready) {
    TPollFd p[16] = {};
    if (n > std::size(p)) n = std::size(p);
    for (size_t i = 0; i < n; ++i) {
        p[i].fd = Native(sockets[i]->fd_);
        p[i].events = POLLOUT;
        ready[i] = false;
    }
    const int rc = NativePoll(p, timeoutMs, static_cast<unsigned>(n));
    if (rc < 0) return LastSocketError();
    for (size_t i = 0; i < n; ++i) ready[i] = p[i].revents != 0;
    return 0;
}

int TSocket::Connect(const TNetAddress& address, int port, const TNetDeadline& deadline) {
    const int started = StartConnect(address, port);
    if (started != kWsaInProgress) return started;
    if (const int rc = Wait(Native(fd_), POLLOUT, deadline)) return rc == kWsaCancelled ? kWsaTimedOut : rc;
    return FinishConnect();
}

int TSocket::Connect(const std::string& address, int port, const TNetDeadline& deadline) {
    return Connect(Literal(address), port, deadline);
}

int TSocket::Bind(const TNetAddress& address, int port) {
    if (!IsOpen()) return kWsaNotSocket;
    if (address.Empty()) return kWsaAddressFamilyNotSupported;
    const TSocketAddress sa = ToSocketAddress(address, port);
    return ::bind(Native(fd_), sa.Get(), sa.Length) == 0 ? 0 : LastSocketError();
}

int TSocket::Bind(const std::string& address, int port) { return Bind(Literal(address), port); }

int TSocket::Listen(int backlog) {
    if (!IsOpen()) return kWsaNotSocket;
    return ::listen(Native(fd_), backlog) == 0 ? 0 : LastSocketError();
}

int TSocket::Accept(TSocket& out, std::string& peerAddress, const TNetDeadline& deadline) {
    TNetAddress peer;
    const int rc = Accept(out, peer, deadline);
    if (rc == 0) peerAddress = peer.Text();
    return rc;
}

int TSocket::Accept(TSocket& out, TNetAddress& peer, const TNetDeadline& deadline) {
    if (!IsOpen()) return kWsaNotSocket;
    for (;;) {
        if (const int rc = Wait(Native(fd_), POLLIN, deadline)) return rc;
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
#ifdef _WIN32
        const TNativeSocket s = ::accept(Native(fd_), reinterpret_cast<sockaddr*>(&sa), &len);
        if (s == INVALID_SOCKET) {
#else
        const TNativeSocket s = ::accept4(Native(fd_), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        if (s < 0) {
#endif
            const int code = LastSocketError();
            // Gone before it was taken.
            if (WouldBlock(code) || code == kWsaInterrupted || code == kWsaConnAborted) continue;
            return code;
        }
        TSocket accepted;
        accepted.fd_ = static_cast<intptr_t>(s);
        if (const int rc = kBlockingSlices ? SetBlockingSlices(s) : SetNonBlocking(s)) return rc;
        accepted.slices_ = kBlockingSlices;
        int peerPort = 0;
        peer = TNetAddress{};
        FromSocketAddress(&sa, len, peer, peerPort);
        out = std::move(accepted);
        return 0;
    }
}

int TSocket::LocalAddress(TNetAddress& address, int& port) const {
    if (!IsOpen()) return kWsaNotSocket;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(Native(fd_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return LastSocketError();
    if (!FromSocketAddress(&sa, len, address, port)) return kWsaAddressFamilyNotSupported;
    return 0;
}

int TSocket::LocalAddress(std::string& address, int& port) const {
    TNetAddress a;
    const int rc = LocalAddress(a, port);
    if (rc == 0) address = a.Text();
    return rc;
}

int TSocket::Receive(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline) {
    received = 0;
    if (!IsOpen()) return kWsaNotSocket;
    for (;;) {
        const bool blocking = MayBlock(slices_, deadline);
        const int flags = blocking ? 0 : kDontWait;
#ifdef _WIN32
        const int n = ::recv(Native(fd_), buffer, static_cast<int>(std::min<size_t>(size, 0x7fffffff)), flags);
#else
        const ssize_t n = ::recv(Native(fd_), buffer, size, flags);
#endif
        if (n >= 0) {
            received = static_cast<size_t>(n);
            return 0;
        }
        const int code = LastSocketError();
        if (code == kWsaInterrupted) continue;
        if (!WouldBlock(code)) return code;
        if (blocking) {
            // A slice ended without bytes.
            if (deadline.Passed()) return kWsaCancelled;
            continue;
        }
        if (const int rc = Wait(Native(fd_), POLLIN, deadline)) return rc;
    }
}

TSocket::TUnread TSocket::Unread(int& code) const {
    code = 0;
    if (!IsOpen()) {
        code = kWsaNotSocket;
        return TUnread::Ended;
    }
    for (;;) {
        char c = 0;
#ifdef _WIN32
        const int n = ::recv(Native(fd_), &c, 1, MSG_PEEK);  // the socket is non-blocking
#else
        const ssize_t n = ::recv(Native(fd_), &c, 1, MSG_PEEK | MSG_DONTWAIT);
#endif
        if (n > 0) return TUnread::Bytes;
        if (n == 0) return TUnread::Ended;
        const int err = LastSocketError();
        if (err == kWsaInterrupted) continue;
        if (WouldBlock(err)) return TUnread::Nothing;
        code = err;
        return TUnread::Ended;
    }
}

int TSocket::SendAll(const char* data, size_t size, const TNetDeadline& deadline) {
    if (!IsOpen()) return kWsaNotSocket;
    while (size > 0) {
        const bool blocking = MayBlock(slices_, deadline);
        const int flags = kSendFlags | (blocking ? 0 : kDontWait);
#ifdef _WIN32
        const int n = ::send(Native(fd_), data, static_cast<int>(std::min<size_t>(size, 0x7fffffff)), flags);
#else
        const ssize_t n = ::send(Native(fd_), data, size, flags);
#endif
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        const int code = n < 0 ? LastSocketError() : kWsaConnReset;
        if (code == kWsaInterrupted) continue;
        if (!WouldBlock(code)) return code;
        if (blocking) {
            // A slice ended with nothing taken.
            if (deadline.Passed()) return kWsaCancelled;
            continue;
        }
        if (const int rc = Wait(Native(fd_), POLLOUT, deadline)) return rc;
    }
    return 0;
}

int TSocket::SetLingerZero() {
    if (!IsOpen()) return kWsaNotSocket;
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    return ::setsockopt(Native(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) == 0
               ? 0
               : LastSocketError();
}

int TSocket::Close() {
    if (!IsOpen()) return kWsaNotSocket;
    slices_ = false;
    return CloseNative(Native(std::exchange(fd_, kNoSocket)));
}

// ------------------------------------------------------------------ the library and names

int NetStartup() {
#ifdef _WIN32
    WSADATA data;
    return ::WSAStartup(MAKEWORD(1, 1), &data);
#else
    return 0;
#endif
}

int NetCleanup() {
#ifdef _WIN32
    return ::WSACleanup() == 0 ? 0 : LastSocketError();
#else
    return 0;
#endif
}

int NetLocalHostName(std::string& name) {
    char text[256] = {};
    if (::gethostname(text, 255) != 0) return LastSocketError();
    name = text;
    return 0;
}

int NetResolve(const std::string& name, std::string& address, std::string* official) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (official) hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    TNetAddress first;
    int port = 0;
    for (const addrinfo* a = rc == 0 ? result : nullptr; a && first.Empty(); a = a->ai_next)
        FromSocketAddress(a->ai_addr, a->ai_addrlen, first, port);
    if (rc != 0 || first.Empty()) {
        const int code = rc != 0 ? WsaCodeFromAddrInfo(rc, errno) : kWsaHostNotFound;
        if (result) ::freeaddrinfo(result);
        return code;
    }
    address = first.Text();
    if (official) *official = result->ai_canonname ? result->ai_canonname : name;
    ::freeaddrinfo(result);
    return 0;
}

bool FromSocketAddress(const void* socketAddress, size_t length, TNetAddress& address, int& port) {
    const auto* sa = static_cast<const sockaddr*>(socketAddress);
    if (length >= sizeof(sockaddr_in6) && sa->sa_family == AF_INET6) {
        const auto* in6 = static_cast<const sockaddr_in6*>(socketAddress);
        TNetAddress a;
        a.Family = TAddressFamily::IPv6;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&in6->sin6_addr);
        std::copy(bytes, bytes + 16, a.Bytes.begin());
        a.ScopeId = in6->sin6_scope_id;
        address = a;
        port = ntohs(in6->sin6_port);
        return true;
    }
    if (length >= sizeof(sockaddr_in) && sa->sa_family == AF_INET) {
        const auto* in = static_cast<const sockaddr_in*>(socketAddress);
        TNetAddress a;
        a.Family = TAddressFamily::IPv4;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&in->sin_addr);
        std::copy(bytes, bytes + 4, a.Bytes.begin());
        address = a;
        port = ntohs(in->sin_port);
        return true;
    }
    return false;
}

}  // namespace orvel

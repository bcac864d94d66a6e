#include "WsockcSocket.h"

#include "Clock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int LastError = 0;

// Longest single wait while a limit is active: the limit is checked against NowDays() after
// every slice, so a clock that tests replace is honoured as well as the real one.
constexpr int kPollSliceMs = 50;

} // namespace

int WSAGetLastError() { return LastError; }
void WSASetLastError(int code) { LastError = code; }

int WsaCodeFromErrno(int err) {
    switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EWOULDBLOCK: return 10035;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN: return 10035;
#endif
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054;  // sending on a connection the peer has reset
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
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
        return 11001;  // WSAHOST_NOT_FOUND
    case EAI_AGAIN: return 11002;  // WSATRY_AGAIN
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;  // WSANO_DATA
#endif
    case EAI_MEMORY: return 10055;
    case EAI_SYSTEM: return WsaCodeFromErrno(err);
    default: return 11003;  // WSANO_RECOVERY
    }
}

bool TNetDeadline::Passed() const { return Active && NowDays() > At; }

bool NetWait(int fd, short events, const TNetDeadline& limit) {
    for (;;) {
        int timeout = -1;
        if (limit.Active) {
            if (limit.Passed()) {
                LastError = 10004;  // the blocking call was cancelled
                return false;
            }
            const double remainingMs = std::ceil((limit.At - NowDays()) * 86400000.0);
            timeout = remainingMs < kPollSliceMs ? static_cast<int>(std::max(remainingMs, 1.0)) : kPollSliceMs;
        }
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, timeout);
        if (rc > 0) return true;  // ready, or an error/hang-up that the next call reports
        if (rc < 0 && errno != EINTR) {
            LastError = WsaCodeFromErrno(errno);
            return false;
        }
    }
}

long NetRecv(int fd, char* buffer, size_t size, const TNetDeadline& limit) {
    for (;;) {
        ssize_t n;
        if (limit.Active && limit.Passed()) {
            LastError = 10004;  // the blocking call was cancelled
            return -1;
        }
        if (limit.Active && (limit.At - NowDays()) * 86400000.0 < kPollSliceMs) {
            // The last stretch before the limit: wait exactly as long as is left.
            if (!NetWait(fd, POLLIN, limit)) return -1;
            n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        } else {
            // A blocking read; on the transport's sockets it returns after one slice at most.
            n = ::recv(fd, buffer, size, 0);
        }
        if (n >= 0) {
            if (n == 0) LastError = 0;
            return static_cast<long>(n);
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        LastError = WsaCodeFromErrno(errno);
        return -1;
    }
}

bool NetSendAll(int fd, const std::string& bytes, const TNetDeadline& limit) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (limit.Passed()) {
            LastError = 10004;
            return false;
        }
        // Blocking; on the transport's sockets a send that cannot go on returns after one slice.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        LastError = n < 0 ? WsaCodeFromErrno(errno) : 10054;
        return false;
    }
    return true;
}

bool NetSetSliceTimeouts(int fd) {
    timeval tv{0, kPollSliceMs * 1000};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0)
        return true;
    LastError = WsaCodeFromErrno(errno);
    return false;
}

bool NetSetLingerZero(int fd) {
    linger l{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0) return true;
    LastError = WsaCodeFromErrno(errno);
    return false;
}

bool NetCloseSocket(int fd) {
    if (::close(fd) == 0) return true;
    LastError = WsaCodeFromErrno(errno);
    return false;
}

void NetDiscardSocket(int fd) {
    if (fd < 0) return;
    const int kept = LastError;
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    LastError = kept;
}

bool NetLocalAddress(int fd, std::string& address, int& port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        LastError = WsaCodeFromErrno(errno);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(sa.sin_port);
    return true;
}

bool NetResolve(const std::string& name, std::string& address, std::string* official) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (official) hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        LastError = rc != 0 ? WsaCodeFromAddrInfo(rc, errno) : 11001;
        if (result) ::freeaddrinfo(result);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
    address = text;
    if (official) *official = result->ai_canonname ? result->ai_canonname : name;
    ::freeaddrinfo(result);
    return true;
}

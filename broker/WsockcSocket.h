// The socket layer under the transport: POSIX sockets in blocking use, with the socket
// library's habits kept: every failure leaves a Windows Sockets error code (10004 "WSAEINTR",
// 10054 "WSAECONNRESET", 11001 "WSAHOST_NOT_FOUND", ...) as the last error, and the time limit
// of a pending request cancels the waiting call (10004) once it has passed.
#pragma once
#include <cstddef>
#include <string>

// The last error of the socket layer (a Windows Sockets code; 0 when none was recorded).
int WSAGetLastError();
void WSASetLastError(int code);

// The Windows Sockets code of an errno value, and of a getaddrinfo() result.
int WsaCodeFromErrno(int err);
int WsaCodeFromAddrInfo(int rc, int err);

// The time limit of one request: the blocking call is cancelled once NowDays() is later than
// At. An inactive limit never cancels (no blocking hook installed).
struct TNetDeadline {
    bool Active = false;
    double At = 0;  // NowDays() value
    bool Passed() const;
};

// The transport's sockets carry receive and send timeouts of one slice (50 ms), so that a
// blocking read or send returns in time to check the limit; the last stretch before the limit
// is waited for with poll().
bool NetSetSliceTimeouts(int fd);
// Waits until fd is ready for events (POLLIN/POLLOUT) or the limit passes. False: the wait was
// cancelled (last error 10004) or failed (last error of poll()).
bool NetWait(int fd, short events, const TNetDeadline& limit);
// Reads at most size bytes: > 0 bytes read, 0 the peer closed the connection, -1 failure (last
// error set).
long NetRecv(int fd, char* buffer, size_t size, const TNetDeadline& limit);
// Sends every byte; false on failure (last error set). Never raises SIGPIPE.
bool NetSendAll(int fd, const std::string& bytes, const TNetDeadline& limit);
// Linger on with time 0: closing resets the connection at once.
bool NetSetLingerZero(int fd);
bool NetCloseSocket(int fd);
// Best effort for sockets a failed step leaves behind: linger 0 and close, keeping the last
// error of the failure being reported.
void NetDiscardSocket(int fd);

// The local address of a socket as dotted text and its port; false on failure (last error set).
bool NetLocalAddress(int fd, std::string& address, int& port);
// The first IPv4 address of name (dotted text or host name); official receives the canonical
// name. False when the name does not resolve (last error: the lookup's code).
bool NetResolve(const std::string& name, std::string& address, std::string* official);

// The socket transport: the two ways of connecting to the broker listener, one request and its
// reply, the closing exchange, and the broker error of every failure.
#include "Wsockc.h"

#include "Clock.h"
#include "Cursor.h"
#include "WsockcSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

std::string Prefix = "[PZK]";
int HookTimeOut = 0;
bool NetCallPending = false;
double NetTimerStart = 0;

namespace {

constexpr size_t kReceiveChunk = 32767;
constexpr int kHandshakeTimeOut = 30;
constexpr int kMaxSends = 4;
constexpr double kOneSecond = 1.1574e-5;     // of a day
constexpr double kShortestLimit = 5.787e-7;  // 0.05 s, when HookTimeOut is 0 or less
constexpr char kMError = 24;

// Whether the blocking hook is installed: without it no time limit applies.
bool HookInstalled = false;

TDebugInfoHook& DebugInfoHook() {
    static TDebugInfoHook hook;
    return hook;
}

// The limit of the request that was just sent (NetCallPending and NetTimerStart set), as the
// blocking hook enforces it.
TNetDeadline RequestDeadline() {
    TNetDeadline limit;
    limit.Active = HookInstalled && NetCallPending;
    limit.At = NetTimerStart + (HookTimeOut > 0 ? HookTimeOut * kOneSecond : kShortestLimit);
    return limit;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The sockets a connection step has created and not yet handed over or closed; a step that
// fails closes them.
class TStepSockets {
public:
    TStepSockets() = default;
    TStepSockets(const TStepSockets&) = delete;
    TStepSockets& operator=(const TStepSockets&) = delete;
    ~TStepSockets() {
        for (int fd : Fds) NetDiscardSocket(fd);
    }
    void Add(int fd) { Fds.push_back(fd); }
    void Remove(int fd) { std::erase(Fds, fd); }

    std::vector<int> Fds;
};

} // namespace

void SetDebugInfoHook(TDebugInfoHook hook) { DebugInfoHook() = std::move(hook); }

TPZKWinsock::TPZKWinsock() : FChunk(kReceiveChunk, '\0') {}

TPZKWinsock::~TPZKWinsock() = default;

// ------------------------------------------------------------------ errors

void TPZKWinsock::NetError(const std::string& action, int errType) {
    ResetCursorToDefault();
    int code = errType > 0 ? errType : 0;
    if (errType == 0) {
        if (NetCallPending && HookTimeOut > 0 && NowDays() > NetTimerStart + HookTimeOut * kOneSecond) code = 10060;
        if (code == 0) code = WSAGetLastError();
        if (code == 10004 || code == 10060) xFlush = true;
    }
    const std::string mnemonic = NetErrorMnemonic(code);
    throw EBrokerError("Error encountered.\r\nFunction was: " + action + "\r\nError was: " + mnemonic, action, code,
                       mnemonic);
}

void TPZKWinsock::NetErrnoError(const std::string& action, int err) {
    WSASetLastError(WsaCodeFromErrno(err));
    SocketError = WSAGetLastError();
    NetError(action, 0);
}

// ------------------------------------------------------------------ connecting

int TPZKWinsock::NetworkConnect(bool foregroundM, const std::string& server, int listenerPort, int /*timeOut*/) {
    Prefix = "[PZK]";
    xFlush = false;
    IsConnected = false;
    FDiscardedSocket = -1;
    int hSocket = -1;
    int status;
    if (OldConnectionOnly) {
        status = NetStart1(foregroundM, server, listenerPort, hSocket);
    } else {
        try {
            status = NetStart(foregroundM, server, listenerPort, hSocket);
        } catch (const EBrokerError& e) {
            if (IsBackwardsCompatible) {
                hSocket = -1;
                status = NetStart1(foregroundM, server, listenerPort, hSocket);
            } else if (Contains(e.Message, "connection lost") ||
                       (Contains(e.Message, "recv") && Contains(e.Message, "WSAECONNRESET"))) {
                throw EBrokerError("Broker requires a UCX or single connection protocol and this port uses the "
                                   "callback protocol.  The application is specified to be non-backwards "
                                   "compatible.  Installing patch PZK*1.1*35 and activating this port number for "
                                   "UCX connections will correct the problem.",
                                   "", 0, "");
            } else {
                throw;
            }
        }
    }
    if (status == 0) IsConnected = true;
    return hSocket;
}

void TPZKWinsock::CommonStart(bool foregroundM, const std::string& server, int listenerPort, int& hSocket,
                              std::string& clientAddress, std::string& clientHostName, std::vector<int>& created) {
    // Starting the socket library has nothing to do here; it cannot fail.
    NetCallPending = false;
    if (!foregroundM) HookInstalled = true;

    char name[256] = {};
    if (::gethostname(name, 255) != 0) NetErrnoError("gethostname (local)", errno);
    if (!NetResolve(name, clientAddress, &clientHostName)) NetError("gethostbyname", 0);

    std::string serverAddress;
    const bool resolved = NetResolve(server, serverAddress, nullptr);
    const int lookupError = WSAGetLastError();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) NetErrnoError("socket", errno);
    created.push_back(fd);
    hSocket = fd;
    if (!NetSetSliceTimeouts(fd)) NetError("socket", 0);

    if (!resolved) {
        // The name did not resolve: there is no address to connect to.
        WSASetLastError(lookupError);
        NetError("connect", 0);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(listenerPort));
    ::inet_pton(AF_INET, serverAddress.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int err = errno;
        if (err == EINTR) {
            // The connection goes on in the background: wait for its outcome.
            pollfd p{fd, POLLOUT, 0};
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        if (err != 0) NetErrnoError("connect", err);
    }
    SocketError = 0;
}

int TPZKWinsock::NetStart(bool foregroundM, const std::string& server, int listenerPort, int& hSocket) {
    ScopedHourglass hourglass;
    TStepSockets sockets;
    std::string clientAddress, clientHostName;
    CommonStart(foregroundM, server, listenerPort, hSocket, clientAddress, clientHostName, sockets.Fds);

    HookTimeOut = kHandshakeTimeOut;
    const std::string data = NetCall(hSocket, BuildConnectRequest(clientAddress, clientHostName));
    if (data == "(connection lost)") {
        if (!NetSetLingerZero(hSocket)) NetError("setsockopt (connect)", 0);
        sockets.Remove(hSocket);
        NetCloseSocket(hSocket);
        HookInstalled = false;  // the use of the socket library ends
        hSocket = -1;           // closed: a descriptor number that may be reused at once
        hourglass.Restore();
        return 10002;
    }
    if (data != "accept") NetError("NetCall", 20002);
    sockets.Remove(hSocket);
    hourglass.Restore();
    return 0;
}

int TPZKWinsock::NetStart1(bool foregroundM, const std::string& server, int listenerPort, int& hSocket) {
    Prefix = "{PZK}";
    ScopedHourglass hourglass;
    TStepSockets sockets;
    std::string clientAddress, clientHostName;
    CommonStart(foregroundM, server, listenerPort, hSocket, clientAddress, clientHostName, sockets.Fds);

    // The client's address is the one of the interface that reaches the server.
    int localPort = 0;
    if (!NetLocalAddress(hSocket, clientAddress, localPort)) NetError("getsockname", 0);

    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) NetErrnoError("socket (listening)", errno);
    sockets.Add(listening);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    ::inet_pton(AF_INET, clientAddress.c_str(), &sa.sin_addr);
    if (::bind(listening, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) NetErrnoError("bind", errno);
    std::string boundAddress;
    int listeningPort = 0;
    if (!NetLocalAddress(listening, boundAddress, listeningPort)) NetError("getsockname", 0);
    if (::listen(listening, 1) != 0) NetErrnoError("listen", errno);

    const std::string request = BuildCallbackConnectRequest(clientAddress, listeningPort, clientHostName);
    if (foregroundM) {
        hourglass.Restore();
        if (DebugInfoHook())
            DebugInfoHook()("Start M job D EN^PZKTCP\r\nAddr = " + clientAddress + "\r\nPort = " +
                            std::to_string(listeningPort));
    }

    HookTimeOut = kHandshakeTimeOut;
    const std::string data = NetCall(hSocket, request);
    if (data == "(connection lost)") {
        if (!NetSetLingerZero(hSocket)) NetError("setsockopt (connect)", 0);
        sockets.Remove(hSocket);
        NetCloseSocket(hSocket);
        sockets.Remove(listening);
        NetDiscardSocket(listening);
        HookInstalled = false;  // the use of the socket library ends
        hSocket = -1;
        hourglass.Restore();
        return 10002;
    }
    if (data != "accept") NetError("NetCall", 20002);

    if (!NetSetLingerZero(hSocket)) NetError("setsockopt (connect)", 0);
    sockets.Remove(hSocket);
    if (!NetCloseSocket(hSocket)) {
        hSocket = -1;
        NetError("closesocket", 0);
    }
    hSocket = -1;

    // Wait until the server connects back; no request is pending, so no limit applies.
    int accepted;
    do {
        accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) NetErrnoError("accept", errno);
    sockets.Add(accepted);
    hSocket = accepted;
    if (!NetSetSliceTimeouts(accepted)) NetError("accept", 0);

    if (!NetSetLingerZero(listening)) NetError("setsockopt (connect)", 0);
    sockets.Remove(listening);
    if (!NetCloseSocket(listening)) NetError("closesocket (listening)", 0);
    sockets.Remove(accepted);
    hourglass.Restore();
    return 0;
}

// ------------------------------------------------------------------ calls

std::string TPZKWinsock::tCall(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                               std::string& sec, std::string& app, int timeOut) {
    HookTimeOut = timeOut;
    ScopedHourglass hourglass(api != "PZK IM HERE");
    const std::string request =
        Prefix == "[PZK]" ? BuildPar(api, apVer, parameters) : BuildPar1(api, apVer, parameters);
    std::string result = NetCall(hSocket, request);
    sec = SecuritySegment;
    app = ApplicationSegment;
    return result;
}

long TPZKWinsock::ReadChunk(int hSocket, const TNetDeadline& limit) {
    const long n = NetRecv(hSocket, FChunk.data(), kReceiveChunk, limit);
    SocketError = n < 0 ? WSAGetLastError() : 0;
    FChunkPos = 0;
    FChunkLen = n > 0 ? static_cast<size_t>(n) : 0;
    return n;
}

void TPZKWinsock::FeedReply() {
    size_t used = 0;
    FReply.Feed(FChunk.data() + FChunkPos, FChunkLen - FChunkPos, used);
    FChunkPos += used;
}

void TPZKWinsock::DrainLateReply(int hSocket) {
    const int kept = HookTimeOut;
    HookTimeOut = 0;
    HookInstalled = true;
    NetCallPending = true;
    NetTimerStart = NowDays();
    const TNetDeadline limit = RequestDeadline();
    for (;;) {
        const long n = NetRecv(hSocket, FChunk.data(), kReceiveChunk, limit);
        if (n <= 0 || FChunk[static_cast<size_t>(n) - 1] == '\x04') break;
    }
    FChunkPos = FChunkLen = 0;
    xFlush = false;
    HookTimeOut = kept;
}

std::string TPZKWinsock::NetCall(int hSocket, const std::string& request) {
    if (xFlush) DrainLateReply(hSocket);

    std::string result;
    for (int sends = 1;; ++sends) {
        NetCallPending = true;
        NetTimerStart = NowDays();
        FLimit = RequestDeadline();
        if (!NetSendAll(hSocket, request, FLimit)) {
            SocketError = WSAGetLastError();
            NetError("send", 0);
        }

        FReply.Reset();
        FChunkPos = FChunkLen = 0;
        FSegmentsRead = 0;
        SecuritySegment = GetServerPacket(hSocket);
        ApplicationSegment = GetServerPacket(hSocket);

        while (!FReply.Complete()) {
            if (FChunkPos == FChunkLen) {
                const long n = ReadChunk(hSocket, FLimit);
                if (n < 0) NetError("recv", 0);
                if (n == 0) NetError("connection lost", 0);
            }
            FeedReply();
        }
        result = FReply.TakeData();
        NetCallPending = false;
        if (ApplicationSegment != "U411" || sends == kMaxSends) break;
    }
    if (ApplicationSegment == "U411") NetError("Repeated Incomplete Reads on the server", 20008);
    if (!result.empty() && result[0] == kMError) NetError(result.substr(1), 20002);
    return result;
}

std::string TPZKWinsock::GetServerPacket(int hSocket) {
    // The first call of a reply reads the security segment, the second the application segment.
    const auto wanted = FSegmentsRead++ == 0 ? TReplyDecoder::TSection::Security : TReplyDecoder::TSection::Application;
    bool retried = false;
    while (FReply.Section() <= wanted) {
        if (FChunkPos == FChunkLen) {
            long n = ReadChunk(hSocket, FLimit);
            if (n < 0 && !retried && FReply.Section() == wanted && FReply.AtLengthByte()) {
                // A failed read of the length byte is tried once more after a short wait.
                retried = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                n = ReadChunk(hSocket, FLimit);
            }
            if (n < 0) NetError("recv", 0);
            if (n == 0) return std::string();  // closed by the server: the data read reports it
        }
        FeedReply();
    }
    return wanted == TReplyDecoder::TSection::Security ? FReply.SecuritySegment() : FReply.ApplicationSegment();
}

// ------------------------------------------------------------------ closing

void TPZKWinsock::NetStop(int hSocket) {
    if (!IsConnected) return;
    ScopedHourglass hourglass;
    if (hSocket <= 0) return;
    NetCall(hSocket, Prefix != "[PZK]" ? BuildCallbackCloseRequest() : BuildCloseRequest());
    if (!NetSetLingerZero(hSocket)) NetError("setsockopt (connect)", 0);
    NetCloseSocket(hSocket);
    HookInstalled = false;  // the hook is removed and the use of the socket library ends
    hourglass.Restore();
    IsConnected = false;
}

void TPZKWinsock::NetworkDisconnect(int hSocket) {
    xFlush = false;
    if (!IsConnected) return;
    // IsConnected stays set after a failed closing exchange; the handle that exchange closed must
    // not be used again, since its number may already belong to another descriptor.
    if (hSocket > 0 && hSocket == FDiscardedSocket) return;
    try {
        NetStop(hSocket);
    } catch (const EBrokerError&) {
        HookInstalled = false;
        // The connection is of no more use: close it rather than leave the descriptor open.
        if (hSocket > 0) {
            NetDiscardSocket(hSocket);
            FDiscardedSocket = hSocket;
        }
    }
}

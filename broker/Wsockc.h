// Request formats and the socket transport to the server's broker listener.
#pragma once
#include "TrpcbError.h"
#include "TrpcbParams.h"
#include "WsockcSocket.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Length-prefixed forms (raise Exception when the length does not fit): LPack gives the length
// in nDigits decimal digits, then str; SPack one length byte, then str.
std::string LPack(const std::string& str, int nDigits);
std::string SPack(const std::string& str);

// Module state shared by every transport object of the process.
extern std::string Prefix;      // "[PZK]" or "{PZK}": the request format in force
extern int HookTimeOut;         // seconds; the time limit of the pending request
extern bool NetCallPending;     // a request was sent and its reply is not complete yet
extern double NetTimerStart;    // when the current request was sent (NowDays())

// The name of a socket-library or broker code ("WSAECONNRESET", "Insufficient Heap", ...);
// any other code gives its decimal text.
std::string NetErrorMnemonic(int code);

// Shows the debug information window (callback mode in debug mode). Installed by the windows
// library; without it nothing is shown.
using TDebugInfoHook = std::function<void(const std::string& text)>;
void SetDebugInfoHook(TDebugInfoHook hook);

// The reply reader: a pure decoder fed with the bytes the socket read. A reply is the security
// segment and the application segment (each one length byte and its bytes), then the data up
// to the byte 4. Every data byte, zero bytes included, is kept. The decoder reads only the
// bytes it is given and keeps nothing of them but the reply's parts.
class TReplyDecoder {
public:
    enum class TState { NeedMore, Complete };
    // Consumes bytes from data; returns Complete once the end byte was read. Bytes after the
    // end byte are not consumed: consumed tells how many were. Once complete, nothing more is
    // consumed until Reset.
    TState Feed(const char* data, size_t size, size_t& consumed);
    bool Complete() const;
    void Reset();
    const std::string& SecuritySegment() const { return security_; }
    const std::string& ApplicationSegment() const { return application_; }
    const std::string& Data() const { return data_; }  // without the end byte
    std::string TakeData();

    // Where reading stands: in the security segment (its length byte included), in the
    // application segment, in the data, or done.
    enum class TSection { Security, Application, Data, Done };
    TSection Section() const {
        return part_ <= TPart::Sec ? TSection::Security
             : part_ <= TPart::App ? TSection::Application
             : part_ == TPart::Data ? TSection::Data : TSection::Done;
    }
    // The next byte wanted is a segment's length byte.
    bool AtLengthByte() const { return part_ == TPart::SecLen || part_ == TPart::AppLen; }

private:
    enum class TPart { SecLen, Sec, AppLen, App, Data, Done };
    TPart part_ = TPart::SecLen;
    size_t want_ = 0;
    std::string security_, application_, data_;
};

// The request encoders of both formats. Encoding never sends anything; a text that does not
// fit its length field raises Exception, and the IsBackwardsCompatible check raises
// EBrokerError. The encoders write into the caller's parameters: empty list values become the
// byte 1, and the callback format sets the Value of every list parameter to ".x".
class TPZKRequestEncoder {
public:
    int CountWidth() const { return FCountWidth; }
    bool IsBackwardsCompatible = false;

    // StrPack(n, p): the length of n in p decimal digits, then n. VarPack(n): "|", one length
    // byte, then n ("0" when n is empty). Both raise Exception when the length does not fit.
    std::string StrPack(const std::string& n, int p) const;
    std::string VarPack(const std::string& n) const;
    std::string BuildHdr(const std::string& wkid, const std::string& winh, const std::string& prch,
                         const std::string& wish) const;
    std::string BuildApi(const std::string& n, const std::string& p, int f) const;
    // A remote procedure call in the single-connection format ("[PZK]").
    std::string BuildPar(const std::string& api, const std::string& rpcVer, TParams* parameters);
    // A remote procedure call in the callback format ("{PZK}").
    std::string BuildPar1(const std::string& api, const std::string& rpcVer, TParams* parameters);

    // The "TCPConnect" request of the single-connection handshake.
    std::string BuildConnectRequest(const std::string& clientAddress, const std::string& clientHostName) const;
    // The "TCPconnect" request of the callback handshake.
    std::string BuildCallbackConnectRequest(const std::string& clientAddress, int listeningPort,
                                            const std::string& clientHostName) const;
    // The closing requests ("#BYE#") of the single-connection and of the callback format.
    std::string BuildCloseRequest() const;
    std::string BuildCallbackCloseRequest() const;

private:
    void AppendListEntries(std::string& out, TMult& mult) const;
    void AppendCallbackListEntries(std::string& out, TMult& mult) const;

    int FCountWidth = 3;
};

class TPZKWinsock : public TPZKRequestEncoder {
public:
    TPZKWinsock();
    virtual ~TPZKWinsock();

    bool OldConnectionOnly = false;
    bool xFlush = false;
    int SocketError = 0;
    std::string SecuritySegment;
    std::string ApplicationSegment;
    bool IsConnected = false;

    // The callback-format encoder; a derived transport may replace it.
    virtual std::string BuildPar1(const std::string& api, const std::string& rpcVer, TParams* parameters);

    // Transport. Handles are socket descriptors (0 or less: none).
    int NetworkConnect(bool foregroundM, const std::string& server, int listenerPort, int timeOut);
    // One call: the result is the reply's data (zero bytes included); sec and app receive the
    // reply's two segments.
    std::string tCall(int hSocket, const std::string& api, const std::string& apVer, TParams* parameters,
                      std::string& sec, std::string& app, int timeOut);
    void NetworkDisconnect(int hSocket);
    [[noreturn]] void NetError(const std::string& action, int errType);
    // NetError for a failed system call: err (an errno value) becomes the last error first.
    [[noreturn]] void NetErrnoError(const std::string& action, int err);

protected:
    virtual int NetStart1(bool foregroundM, const std::string& server, int listenerPort, int& hSocket);
    int NetStart(bool foregroundM, const std::string& server, int listenerPort, int& hSocket);
    std::string NetCall(int hSocket, const std::string& request);
    std::string GetServerPacket(int hSocket);
    void NetStop(int hSocket);

private:
    // The part of both connection steps before the handshake: local host, server address, the
    // connected socket (added to created).
    void CommonStart(bool foregroundM, const std::string& server, int listenerPort, int& hSocket,
                     std::string& clientAddress, std::string& clientHostName, std::vector<int>& created);
    // Reads the late reply of a request cut off by a time-out or an interruption.
    void DrainLateReply(int hSocket);
    long ReadChunk(int hSocket, const TNetDeadline& limit);
    void FeedReply();

    int FDiscardedSocket = -1;  // closed by a failed closing exchange since the last connect
    TReplyDecoder FReply;     // the reply being read
    std::string FChunk;       // the receive buffer; bytes FChunkPos to FChunkLen not yet decoded
    size_t FChunkPos = 0;
    size_t FChunkLen = 0;
    int FSegmentsRead = 0;    // segments of the current reply handed out by GetServerPacket
    TNetDeadline FLimit;      // the time limit of the current request
};

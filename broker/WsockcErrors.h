// The parts of a broker error by name: the codes it carries, each with its mnemonic (what the
// message says after "Error was:"), and the names of the steps that fail (its action). Code
// decides by these names, by code and step, never by the words of a message.
#pragma once
#include <string>

// The codes of the socket library (Windows Sockets) and of the broker: the name in code, the
// number, the mnemonic. A code without a mnemonic (nullptr), and any code outside the table, is
// named by its decimal text.
#define ORVEL_SOCKET_CODES(X)                                    \
    X(kWsaInterrupted, 10004, "WSAEINTR")                        \
    X(kWsaBadHandle, 10009, "WSAEBADF")                          \
    X(kWsaAccessDenied, 10013, nullptr)                          \
    X(kWsaFault, 10014, "WSAEFAULT")                             \
    X(kWsaInvalid, 10022, "WSAEINVAL")                           \
    X(kWsaTooManySockets, 10024, "WSAEMFILE")                    \
    X(kWsaWouldBlock, 10035, "WSAEWOULDBLOCK")                   \
    X(kWsaInProgress, 10036, "WSAEINPROGRESS")                   \
    X(kWsaAlready, 10037, "WSAEALREADY")                         \
    X(kWsaNotSocket, 10038, "WSAENOTSOCK")                       \
    X(kWsaDestAddressRequired, 10039, "WSAEDESTADDRREQ")         \
    X(kWsaMessageSize, 10040, "WSAEMSGSIZE")                     \
    X(kWsaProtocolType, 10041, "WSAEPROTOTYPE")                  \
    X(kWsaNoProtocolOption, 10042, "WSAENOPROTOOPT")             \
    X(kWsaProtocolNotSupported, 10043, "WSAEPROTONOSUPPORT")     \
    X(kWsaSocketTypeNotSupported, 10044, "WSAESOCKTNOSUPPORT")   \
    X(kWsaOperationNotSupported, 10045, "WSAEOPNOTSUPP")         \
    X(kWsaProtocolFamilyNotSupported, 10046, "WSAEPFNOSUPPORT")  \
    X(kWsaAddressFamilyNotSupported, 10047, "WSAEAFNOSUPPORT")   \
    X(kWsaAddressInUse, 10048, "WSAEADDRINUSE")                  \
    X(kWsaAddressNotAvailable, 10049, "WSAEADDRNOTAVAIL")        \
    X(kWsaNetDown, 10050, "WSAENETDOWN")                         \
    X(kWsaNetUnreachable, 10051, "WSAENETUNREACH")               \
    X(kWsaNetReset, 10052, "WSAENETRESET")                       \
    X(kWsaConnAborted, 10053, "WSAECONNABORTED")                 \
    X(kWsaConnReset, 10054, "WSAECONNRESET")                     \
    X(kWsaNoBuffers, 10055, "WSAENOBUFS")                        \
    X(kWsaIsConnected, 10056, "WSAEISCONN")                      \
    X(kWsaNotConnected, 10057, "WSAENOTCONN")                    \
    X(kWsaShutdown, 10058, "WSAESHUTDOWN")                       \
    X(kWsaTooManyRefs, 10059, "WSAETOOMANYREFS")                 \
    X(kWsaTimedOut, 10060, "WSAETIMEDOUT")                       \
    X(kWsaConnRefused, 10061, "WSAECONNREFUSED")                 \
    X(kWsaLoop, 10062, "WSAELOOP")                               \
    X(kWsaNameTooLong, 10063, "WSAENAMETOOLONG")                 \
    X(kWsaHostDown, 10064, "WSAEHOSTDOWN")                       \
    X(kWsaHostUnreachable, 10065, "WSAEHOSTUNREACH")             \
    X(kWsaNotEmpty, 10066, "WSAENOTEMPTY")                       \
    X(kWsaProcessLimit, 10067, "WSAEPROCLIM")                    \
    X(kWsaUsers, 10068, "WSAEUSERS")                             \
    X(kWsaDiskQuota, 10069, "WSAEDQUOT")                         \
    X(kWsaStale, 10070, "WSAESTALE")                             \
    X(kWsaRemote, 10071, "WSAEREMOTE")                           \
    X(kWsaSystemNotReady, 10091, "WSASYSNOTREADY")               \
    X(kWsaVersionNotSupported, 10092, "WSAVERNOTSUPPORTED")      \
    X(kWsaNotInitialised, 10093, "WSANOTINITIALISED")            \
    X(kWsaHostNotFound, 11001, "WSAHOST_NOT_FOUND")              \
    X(kWsaTryAgain, 11002, "WSATRY_AGAIN")                       \
    X(kWsaNoRecovery, 11003, "WSANO_RECOVERY")                   \
    X(kWsaNoData, 11004, "WSANO_DATA")

#define ORVEL_BROKER_CODES(X)                                                                                    \
    X(kBrokerInsufficientHeap, 20001, "Insufficient Heap")                                                       \
    X(kBrokerMError, 20002, "M Error - Use ^ZOTER")                                                              \
    X(kBrokerSignonNotCompleted, 20004, "Sign-on was not completed.")                                            \
    X(kBrokerConnectionsList, 20005, "BrokerConnections list could not be created")                              \
    X(kBrokerRpcVersionEmpty, 20006, "RpcVersion cannot be empty.\rDefault is 0 (zero).")                        \
    X(kBrokerIncompleteReads, 20008, "Server unable to read input data correctly.")                              \
    X(kBrokerStartOutOfMemory, 20100,                                                                            \
      "System was out of memory, executable file was corrupt, or relocations were invalid.")                     \
    X(kBrokerStartFileNotFound, 20102, "File was not found.")                                                    \
    X(kBrokerStartPathNotFound, 20103, "Path was not found.")                                                    \
    X(kBrokerStartSharing, 20105,                                                                                \
      "Attempt was made to dynamically link to a task, or there was a sharing or network-protection error.")     \
    X(kBrokerStartSeparateData, 20106, "Library required separate data segments for each task.")                 \
    X(kBrokerStartNoMemory, 20108, "There was insufficient memory to start the application.")                    \
    X(kBrokerStartWindowsVersion, 20110, "Windows version was incorrect.")                                       \
    X(kBrokerStartInvalidExe, 20111,                                                                             \
      "Executable file was invalid. Either it was not a Windows application or there was an error in the .EXE " \
      "image.")                                                                                                  \
    X(kBrokerStartOtherSystem, 20112, "Application was designed for a different operating system.")              \
    X(kBrokerNotInContext, 20201, "Remote procedure not registered to application.")

namespace orvel {

#define ORVEL_CODE_CONSTANT(name, code, mnemonic) inline constexpr int name = code;
ORVEL_SOCKET_CODES(ORVEL_CODE_CONSTANT)
ORVEL_BROKER_CODES(ORVEL_CODE_CONSTANT)
#undef ORVEL_CODE_CONSTANT

// A wait that its deadline cut off: the socket library's cancelled blocking call.
inline constexpr int kWsaCancelled = kWsaInterrupted;

// The mnemonic of a code ("WSAECONNRESET", "Insufficient Heap", ...); any other code gives its
// decimal text.
std::string NetErrorMnemonic(int code);
// A broker error's message: "Error encountered.\r\nFunction was: <action>\r\nError was: <mnemonic>".
std::string FailureMessage(const std::string& action, const std::string& mnemonic);
// The Windows Sockets name of a socket-library code ("WSAECONNREFUSED"); nullptr for a broker
// code and for a code without a name.
const char* SocketCodeName(int code);

// The steps that fail, as a broker error names them: its Action, and its Step (the action without
// the words it may add in brackets, as "recv" of "recv (bytes after the end of the reply)").
namespace NetAction {
inline constexpr const char* WSAStartup = "WSAStartup";
inline constexpr const char* LocalHostName = "gethostname (local)";
inline constexpr const char* LocalHostLookup = "gethostbyname";
inline constexpr const char* Socket = "socket";
inline constexpr const char* Connect = "connect";
inline constexpr const char* LocalAddress = "getsockname";
inline constexpr const char* ListeningSocket = "socket (listening)";
inline constexpr const char* Bind = "bind";
inline constexpr const char* Listen = "listen";
inline constexpr const char* NetCall = "NetCall";  // a handshake answered with neither "accept" nor "(connection lost)"
inline constexpr const char* Linger = "setsockopt (connect)";
inline constexpr const char* CloseSocket = "closesocket";
inline constexpr const char* CloseListening = "closesocket (listening)";
inline constexpr const char* Accept = "accept";
inline constexpr const char* Send = "send";
inline constexpr const char* Recv = "recv";
inline constexpr const char* ConnectionLost = "connection lost";
inline constexpr const char* RepeatedIncompleteReads = "Repeated Incomplete Reads on the server";
inline constexpr const char* WSACleanup = "WSACleanup";
inline constexpr const char* TlsSetting = "TLS setting";
inline constexpr const char* TlsRequired = "TLS required";
inline constexpr const char* TlsPort = "TLS port";  // a TLS port reached without TLS
inline constexpr const char* TlsHandshake = "TLS handshake";
inline constexpr const char* TlsCertificate = "TLS certificate";
inline constexpr const char* TlsCAFile = "TLS CA file";
inline constexpr const char* TlsReceive = "TLS receive";
inline constexpr const char* TlsSend = "TLS send";
inline constexpr const char* TlsClose = "TLS close";
inline constexpr const char* ErrorReturned = "Error Returned";  // the server refused the call
inline constexpr const char* StoreConnection = "store connection";
inline constexpr const char* CreateContext = "PZK CREATE CONTEXT";  // the context not granted again
inline constexpr const char* MachineSettings = "machine settings";
inline constexpr const char* UserSettings = "user settings";
// The steps of failures whose action names none: an M error (its action is the server's text),
// and a port of the callback protocol where the application is not backwards compatible (its
// action is empty).
inline constexpr const char* MError = "M error";
inline constexpr const char* CallbackOnly = "callback only";
}  // namespace NetAction

}  // namespace orvel

// The request encoder: the byte format of every request of both formats, with the
// length-prefixed forms it is built from. A pure encoder: it never sends anything.
#pragma once
#include "TrpcbParams.h"

#include <cstddef>
#include <string>

namespace orvel {

// The largest callback request its five-digit size field can describe.
inline constexpr size_t kMaxCallbackRequestSize = 99999;

// Length-prefixed forms (raise Exception when the length does not fit): LPack gives the length
// in nDigits decimal digits, then str; SPack one length byte, then str.
std::string LPack(const std::string& str, int nDigits);
std::string SPack(const std::string& str);

// The request encoders of both formats. A text that does not fit its length field, a callback
// request beyond kMaxCallbackRequestSize and a list with an empty subscript raise Exception;
// the IsBackwardsCompatible check raises EBrokerError. The encoders write into the caller's
// parameters: empty list values become the byte 1, and the callback format sets the Value of
// every list parameter to ".x".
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

}  // namespace orvel

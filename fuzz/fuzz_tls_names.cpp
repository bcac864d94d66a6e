// The matching of the server's name against a certificate's alternative names by the Windows TLS
// session: the input is the server name, then the certificate's DNS names, separated by NUL
// bytes (an IP address entry is 4 or 16 bytes after a byte 1). Whatever comes, the answer is
// found in time linear in the names, does not depend on the letter case of the server name,
// and a server name that is one of the names (and no address) is named.
#include "FuzzBudget.h"
#include "WsockcTlsName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    TFuzzBudget budget;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = input.find('\0');
    const std::string server = input.substr(0, at);
    TCertificateNames names;
    while (at != std::string::npos && at < input.size()) {
        const size_t next = input.find('\0', at + 1);
        std::string entry = input.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (!entry.empty() && entry[0] == '\x01' && (entry.size() == 5 || entry.size() == 17))
            names.IpAddresses.push_back(entry.substr(1));
        else
            names.DnsNames.push_back(entry);
        at = next;
    }
    const TNameMatch match = MatchServerName(names, server);
    std::string upper = server;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (MatchServerName(names, upper) != match) std::abort();
    bool listed = false;
    for (const std::string& n : names.DnsNames) listed = listed || n == server;
    if (listed && !server.empty() && match == TNameMatch::OtherName) std::abort();
    return 0;
}

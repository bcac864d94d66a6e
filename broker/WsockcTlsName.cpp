/*
 * Decides which kind of certificate entry can vouch for a server and compares it with them. A
 * server name that parses as an address is compared only with the IP entries, byte for byte; any
 * other name goes only through the DNS entries and their wildcard rule. The helpers keep no state,
 * so the answer depends on the arguments alone.
 */
#include "WsockcTlsName.h"

#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

namespace orvel {

namespace {

// Folds ASCII letters only, so the process locale cannot change which names match.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Letters, digits, "-" and "." only, no empty label: what a pattern must be to hold a wildcard.
bool IsPlainDnsName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    char previous = 0;
    for (const char c : name) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '.') return false;
        if (c == '.' && previous == '.') return false;
        previous = c;
    }
    return true;
}

bool DnsNameMatches(std::string_view pattern, std::string_view server) {
    if (pattern.find('\0') != std::string_view::npos) return false;  // a name with a NUL names nothing
    if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
        const std::string_view suffix = pattern.substr(1);  // ".example.org"
        // Counts the dots of the whole pattern: "*.example.org" has two and may act as a wildcard,
        // "*.org" has one and falls through to the literal comparison.
        size_t dots = 0;
        for (const char c : pattern) dots += c == '.';
        if (dots >= 2 && IsPlainDnsName(suffix.substr(1))) {
            // One whole label, not empty, stands for the "*".
            if (server.size() <= suffix.size()) return false;
            // The size check above keeps this subtraction from wrapping. "a.example.org" (13) less
            // ".example.org" (12) leaves "a"; "a.b.example.org" leaves "a.b", whose dot refuses
            // it.
            const std::string_view label = server.substr(0, server.size() - suffix.size());
            return label.find('.') == std::string_view::npos && EqualNoCase(server.substr(label.size()), suffix);
        }
    }
    return EqualNoCase(pattern, server);
}

// The bytes of a dotted IPv4 or an IPv6 address; empty for a name.
std::string AddressBytes(const std::string& text) {
    unsigned char buf[16];
    if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
    if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
    return {};
}

}  // namespace

TNameMatch MatchServerName(const TCertificateNames& names, const std::string& serverName) {
    const std::string address = AddressBytes(serverName);
    if (!address.empty()) {
        for (const std::string& entry : names.IpAddresses)
            if (entry == address) return TNameMatch::Named;
        // Ends here without trying the DNS entries, so an address written as a DNS name does not
        // count.
        return TNameMatch::OtherAddress;
    }
    if (!serverName.empty())
        for (const std::string& entry : names.DnsNames)
            if (DnsNameMatches(entry, serverName)) return TNameMatch::Named;
    return TNameMatch::OtherName;
}

}  // namespace orvel

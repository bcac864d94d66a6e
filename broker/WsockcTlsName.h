// Whether a server's certificate names the server the broker connected to, by the rules the
// OpenSSL build applies: only the subject alternative names count, never the subject's common
// name. A DNS name matches in any letter case; "*" matches exactly one label, and only as the
// whole leftmost label of a name with two dots or more ("*.example.org" names a.example.org,
// never example.org or a.b.example.org; "*.org" and "w*.example.org" match only themselves).
// A dotted IPv4 or an IPv6 address matches an IP address entry of the same bytes only. Where
// the system's TLS library decides the name by other rules (the Windows TLS stack falls back to
// the common name), the session checks the name with this as well.
#pragma once
#include <string>
#include <vector>

namespace orvel {

// The subject alternative names of a certificate that can name a server.
struct TCertificateNames {
    std::vector<std::string> DnsNames;
    std::vector<std::string> IpAddresses;  // 4 or 16 bytes each, as the certificate holds them
};

enum class TNameMatch {
    Named,
    OtherName,     // the server name is a DNS name the certificate does not hold
    OtherAddress,  // the server name is an address the certificate does not hold
};

TNameMatch MatchServerName(const TCertificateNames& names, const std::string& serverName);

}  // namespace orvel

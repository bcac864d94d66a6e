// The server's address as text: what a server text given by a user or a setting is (a name, an
// IPv4 address, an IPv6 address bare or in brackets, with or without a zone), the text of an
// address, and host and port written together. Pure text functions: no lookup, no socket, and
// every step linear in the text.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

enum class TAddressFamily { None, IPv4, IPv6 };

// One IP address: its family and its bytes in network order (4 of them for IPv4, 16 for IPv6),
// and for an IPv6 address the interface of its zone (0: none).
struct TNetAddress {
    TAddressFamily Family = TAddressFamily::None;
    std::array<unsigned char, 16> Bytes{};
    uint32_t ScopeId = 0;

    bool Empty() const { return Family == TAddressFamily::None; }
    // "10.1.2.3"; "fd00::17" (the short form of RFC 5952: lower case, the longest run of zero
    // groups as "::"; an IPv4-mapped address ends in its dotted part, "::ffff:10.1.2.3"); no zone.
    std::string Text() const;
    // The same host: the same family and bytes; an IPv4-mapped IPv6 address is the IPv4 address
    // it maps (a dual-stack listener sees IPv4 peers so). The zone is not compared.
    bool SameHost(const TNetAddress& other) const;
    // An IPv4-mapped IPv6 address as the IPv4 address; any other address unchanged.
    TNetAddress Unmapped() const;
};

// A strict dotted IPv4 address (four numbers 0 to 255, no leading zero); an IPv6 address in its
// text forms of RFC 4291 (hexadecimal groups, one "::", a dotted IPv4 end), bare, without a zone.
bool ParseIPv4(std::string_view text, TNetAddress& out);
bool ParseIPv6(std::string_view text, TNetAddress& out);

// What a server text is.
struct TServerAddress {
    enum class TKind {
        Name,     // a host name (or a number form of IPv4 the system reads): looked up
        IPv4,     // a dotted IPv4 address
        IPv6,     // an IPv6 address: "::1", "[::1]", "fe80::1%eth0", "[fe80::1%eth0]"
        Invalid,  // a malformed address ("::g", "[::1"): never looked up
    };
    TKind Kind = TKind::Name;
    std::string Host;     // the text to look up, or the address without brackets and zone
    std::string Zone;     // the zone of an IPv6 address ("eth0", "3"), empty without one
    TNetAddress Address;  // the address of an IPv4 or IPv6 literal (ScopeId not yet known)
    std::string Why;      // Invalid: "\"::g\" is not a valid address"
};

// A text with ":", "[" or "]" is an IPv6 address or invalid; a strict dotted IPv4 address is
// one; anything else is a name. Texts longer than kMaxServerText are invalid.
constexpr size_t kMaxServerText = 1024;
TServerAddress ParseServerAddress(std::string_view text);

// The name a server's certificate must hold: an address literal as its address text (without
// brackets and zone), a name unchanged.
std::string CertificateName(const std::string& server);
// The server text without the brackets of an IPv6 address ("[::1]" -> "::1"); other texts
// unchanged.
std::string BareServer(const std::string& server);
// "host:9200", "10.1.2.3:9200", "[fd00::17]:9200" (an IPv6 address in brackets, as in a URL).
std::string HostPortText(const std::string& server, int port);

}  // namespace orvel

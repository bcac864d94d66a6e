/*
 * Sorts a server text into name, IPv4, IPv6 or invalid, and writes addresses back as text.
 * ParseServerAddress decides the kind: it peels off brackets and zone, then hands the bare digits
 * to ParseIPv4 or ParseIPv6, which fill a TNetAddress with bytes in network order.
 * CertificateName, BareServer and HostPortText each parse the text again and choose their form by
 * the kind found. No state is kept between calls, so they can be called in any order.
 */
#include "WsockcAddress.h"

#include <algorithm>

namespace orvel {

namespace {

constexpr size_t kMaxZone = 64;  // longer than any interface name or number

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Refuses spaces, control characters and bytes above ASCII. Refusing "%" also makes a second "%"
// in an address an error, since the zone starts after the first one.
bool ZoneCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != '%' && c != '[' && c != ']' && c != '/' && c != '\\';
}

// (Appended, not "\"" + text: g++ 12 at -O3 warns falsely of an overlapping copy in that form.)
std::string Quoted(std::string_view text) {
    std::string q;
    q.reserve(text.size() + 2);
    return q.append(1, '"').append(text).append(1, '"');
}

// Quotes at most the first 64 bytes, so that an overlong text can't flood the message. Host and
// Address stay empty.
TServerAddress Invalid(std::string_view text, const std::string& detail = {}) {
    TServerAddress a;
    a.Kind = TServerAddress::TKind::Invalid;
    a.Why = Quoted(text.substr(0, 64)) + (text.size() > 64 ? "..." : "") + " is not a valid address" + detail;
    return a;
}

} // namespace

// out is written only on success, so a caller's address survives a failed parse.
bool ParseIPv4(std::string_view text, TNetAddress& out) {
    TNetAddress a;
    a.Family = TAddressFamily::IPv4;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        const size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
        const size_t digits = i - start;
        // At most three digits were read, so value can't overflow; a fourth digit fails at the
        // next dot or at the end check. "0" passes but "010" doesn't, because some systems read a
        // leading zero as octal.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
        a.Bytes[static_cast<size_t>(part)] = static_cast<unsigned char>(value);
    }
    if (i != text.size()) return false;
    out = a;
    return true;
}

// Groups go to head until a "::" is met and to tail after it, because the number of zero groups
// between them is known only at the end. out is untouched on failure.
bool ParseIPv6(std::string_view text, TNetAddress& out) {
    // Groups before and after the "::" (if any); a dotted IPv4 end counts as two groups.
    uint16_t head[8] = {}, tail[8] = {};
    int heads = 0, tails = 0;
    bool gap = false;
    size_t i = 0;
    if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
        gap = true;
        i = 2;
    } else if (!text.empty() && text[0] == ':') {
        return false;
    }
    while (i < text.size()) {
        uint16_t* groups = gap ? tail : head;
        int& count = gap ? tails : heads;
        // Keeps the writes inside the two arrays: a ninth group is refused before it is stored.
        if (heads + tails >= 8) return false;
        // A dotted IPv4 end: the rest of the text, in the place of the last two groups.
        const size_t colon = text.find(':', i);
        const std::string_view rest = text.substr(i);
        if (colon == std::string_view::npos && rest.find('.') != std::string_view::npos) {
            TNetAddress v4;
            if (heads + tails > 6 || !ParseIPv4(rest, v4)) return false;
            groups[count++] = static_cast<uint16_t>(v4.Bytes[0] << 8 | v4.Bytes[1]);
            groups[count++] = static_cast<uint16_t>(v4.Bytes[2] << 8 | v4.Bytes[3]);
            i = text.size();
            break;
        }
        int value = 0;
        size_t digits = 0;
        for (; i < text.size() && HexValue(text[i]) >= 0; ++i) {
            if (++digits > 4) return false;
            value = value * 16 + HexValue(text[i]);
        }
        // An empty group ends here, as in ":::" or "::g", where no hexadecimal digit follows the
        // colons.
        if (digits == 0) return false;
        groups[count++] = static_cast<uint16_t>(value);
        if (i == text.size()) break;
        if (text[i] != ':') return false;
        ++i;
        if (i < text.size() && text[i] == ':') {
            if (gap) return false;  // a second "::"
            gap = true;
            ++i;
        } else if (i == text.size()) {
            return false;  // a single ":" at the end
        }
    }
    const int total = heads + tails;
    // A "::" must stand for at least one zero group, so at most 7 may be written beside it;
    // without one, exactly 8 are needed. "::" alone has none and gives the all-zero address, while
    // an empty text fails.
    if (gap ? total > 7 : total != 8) return false;
    TNetAddress a;
    a.Family = TAddressFamily::IPv6;
    for (int g = 0; g < heads; ++g) {
        a.Bytes[static_cast<size_t>(2 * g)] = static_cast<unsigned char>(head[g] >> 8);
        a.Bytes[static_cast<size_t>(2 * g + 1)] = static_cast<unsigned char>(head[g] & 0xff);
    }
    for (int g = 0; g < tails; ++g) {
        // The tail is set against the end of the address: for "fd00::17" the one tail group lands
        // at 7, bytes 14 and 15, and the gap keeps the zeros of a.
        const int at = 8 - tails + g;
        a.Bytes[static_cast<size_t>(2 * at)] = static_cast<unsigned char>(tail[g] >> 8);
        a.Bytes[static_cast<size_t>(2 * at + 1)] = static_cast<unsigned char>(tail[g] & 0xff);
    }
    out = a;
    return true;
}

std::string TNetAddress::Text() const {
    const auto dotted = [this](size_t from) {
        std::string s;
        for (size_t k = from; k < from + 4; ++k) {
            if (k > from) s += '.';
            s += std::to_string(Bytes[k]);
        }
        return s;
    };
    if (Family == TAddressFamily::IPv4) return dotted(0);
    if (Family != TAddressFamily::IPv6) return {};
    uint16_t groups[8];
    for (size_t g = 0; g < 8; ++g) groups[g] = static_cast<uint16_t>(Bytes[2 * g] << 8 | Bytes[2 * g + 1]);
    const bool mapped = std::all_of(groups, groups + 5, [](uint16_t g) { return g == 0; }) && groups[5] == 0xffff;
    // The last two groups of a mapped address are written as dotted bytes below, so they must not
    // take part in the search for zeros.
    const int shown = mapped ? 6 : 8;
    // The longest run of two or more zero groups (the first of equal ones) becomes "::".
    int bestAt = -1, bestLength = 1;
    for (int g = 0; g < shown;) {
        if (groups[g] != 0) {
            ++g;
            continue;
        }
        int end = g;
        while (end < shown && groups[end] == 0) ++end;
        // bestLength starts at 1, so a lone zero group is written as "0"; the strict comparison
        // keeps the first of equal runs.
        if (end - g > bestLength) {
            bestAt = g;
            bestLength = end - g;
        }
        g = end;
    }
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int g = 0; g < shown; ++g) {
        if (g == bestAt) {
            s += "::";
            // The loop's own ++g takes the last step over the run. For fd00 followed by six zero
            // groups, g goes from 1 to 6 here and on to 7.
            g += bestLength - 1;
            continue;
        }
        // No separator goes at the start or after "::", which already ends in a colon.
        if (!s.empty() && s.back() != ':') s += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = groups[g] >> shift & 15;
            // Leading zeros are dropped, but the last digit is always written, so that a zero
            // group gives "0" and not nothing.
            if (digit || started || shift == 0) {
                s += hex[digit];
                started = true;
            }
        }
    }
    if (mapped) {
        if (s.back() != ':') s += ':';
        s += dotted(12);
    }
    return s;
}

TNetAddress TNetAddress::Unmapped() const {
    if (Family != TAddressFamily::IPv6) return *this;
    for (size_t k = 0; k < 10; ++k)
        if (Bytes[k] != 0) return *this;
    if (Bytes[10] != 0xff || Bytes[11] != 0xff) return *this;
    // A fresh address, so ScopeId goes back to 0 and the 12 bytes after the IPv4 ones stay zero.
    TNetAddress v4;
    v4.Family = TAddressFamily::IPv4;
    std::copy(Bytes.begin() + 12, Bytes.end(), v4.Bytes.begin());
    return v4;
}

bool TNetAddress::SameHost(const TNetAddress& other) const {
    const TNetAddress a = Unmapped(), b = other.Unmapped();
    // Two empty addresses are not the same host: an unknown peer never matches another.
    if (a.Family != b.Family || a.Empty()) return false;
    const size_t n = a.Family == TAddressFamily::IPv4 ? 4 : 16;
    return std::equal(a.Bytes.begin(), a.Bytes.begin() + static_cast<std::ptrdiff_t>(n), b.Bytes.begin());
}

TServerAddress ParseServerAddress(std::string_view text) {
    if (text.size() > kMaxServerText) return Invalid(text, ": it is too long");
    // Without these characters the text can't be IPv6. An empty text also leaves here, as a name
    // with an empty Host.
    if (text.find_first_of(":[]") == std::string_view::npos) {
        TServerAddress a;
        a.Host = std::string(text);
        // Other number forms of IPv4 ("10.1", "010.1.2.3") are left to the system, as before.
        if (ParseIPv4(text, a.Address)) a.Kind = TServerAddress::TKind::IPv4;
        return a;
    }
    std::string_view inner = text;
    if (!inner.empty() && inner.front() == '[') {
        if (inner.size() < 2 || inner.back() != ']') return Invalid(text);
        inner = inner.substr(1, inner.size() - 2);
    }
    if (inner.find_first_of("[]") != std::string_view::npos) return Invalid(text);
    TServerAddress a;
    a.Kind = TServerAddress::TKind::IPv6;
    const size_t percent = inner.find('%');
    if (percent != std::string_view::npos) {
        const std::string_view zone = inner.substr(percent + 1);
        if (zone.empty() || zone.size() > kMaxZone || !std::all_of(zone.begin(), zone.end(), ZoneCharacter))
            return Invalid(text, ": the zone after \"%\" is no interface name or number");
        a.Zone = std::string(zone);
        inner = inner.substr(0, percent);
    }
    if (!ParseIPv6(inner, a.Address)) return Invalid(text);
    // Host keeps the spelling of the input, so "FD00::17" stays in capitals; Address.Text() gives
    // the uniform form.
    a.Host = std::string(inner);
    return a;
}

// Going through the bytes makes different spellings equal: "[FD00:0::17]" gives "fd00::17". An
// invalid text comes back unchanged, like a name.
std::string CertificateName(const std::string& server) {
    const TServerAddress a = ParseServerAddress(server);
    if (a.Kind == TServerAddress::TKind::IPv4 || a.Kind == TServerAddress::TKind::IPv6) return a.Address.Text();
    return server;
}

// The zone and the spelling stay: "[fe80::1%eth0]" gives "fe80::1%eth0". Brackets around a
// malformed address are kept.
std::string BareServer(const std::string& server) {
    if (server.size() >= 2 && server.front() == '[' && server.back() == ']' &&
        ParseServerAddress(server).Kind == TServerAddress::TKind::IPv6)
        return server.substr(1, server.size() - 2);
    return server;
}

std::string HostPortText(const std::string& server, int port) {
    const bool ipv6 = ParseServerAddress(server).Kind == TServerAddress::TKind::IPv6;
    // Brackets are taken off before they are put on, so "fd00::17" and "[fd00::17]" both give
    // "[fd00::17]:9200".
    const std::string bare = BareServer(server);
    return (ipv6 ? "[" + bare + "]" : bare) + ":" + std::to_string(port);
}

}  // namespace orvel

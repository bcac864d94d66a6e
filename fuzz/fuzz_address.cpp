// The server-address text (ParseServerAddress, ParseIPv4, ParseIPv6) on arbitrary texts: the
// address readers agree with the system's reader (inet_pton), an address's text reads back to
// the same address, and a text judged invalid says why and is never taken as an address.
#include "FuzzBudget.h"
#include "WsockcAddress.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    TFuzzBudget budget;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool hasNul = text.find('\0') != std::string::npos;

    // The address readers agree with the system's on every text without a zero byte.
    unsigned char system[16];
    TNetAddress v4, v6;
    const bool ours4 = ParseIPv4(text, v4), ours6 = ParseIPv6(text, v6);
    if (!hasNul) {
        if (ours4 != (::inet_pton(AF_INET, text.c_str(), system) == 1)) __builtin_trap();
        if (ours4 && std::memcmp(system, v4.Bytes.data(), 4) != 0) __builtin_trap();
        if (ours6 != (::inet_pton(AF_INET6, text.c_str(), system) == 1)) __builtin_trap();
        if (ours6 && std::memcmp(system, v6.Bytes.data(), 16) != 0) __builtin_trap();
    }
    // An address's text reads back to it.
    for (const TNetAddress* a : {ours4 ? &v4 : nullptr, ours6 ? &v6 : nullptr}) {
        if (!a) continue;
        TNetAddress again;
        const bool read = a->Family == TAddressFamily::IPv4 ? ParseIPv4(a->Text(), again) : ParseIPv6(a->Text(), again);
        if (!read || !again.SameHost(*a) || again.Family != a->Family || again.Text() != a->Text()) __builtin_trap();
    }

    const TServerAddress s = ParseServerAddress(text);
    switch (s.Kind) {
    case TServerAddress::TKind::Invalid:
        if (s.Why.find("is not a valid address") == std::string::npos || !s.Address.Empty()) __builtin_trap();
        break;
    case TServerAddress::TKind::IPv4:
        if (!ours4 || !s.Address.SameHost(v4) || s.Host != text) __builtin_trap();
        break;
    case TServerAddress::TKind::IPv6: {
        TNetAddress host;
        if (!ParseIPv6(s.Host, host) || !host.SameHost(s.Address) || s.Host.size() > text.size()) __builtin_trap();
        if (s.Zone.empty() && text.front() != '[' && (!ours6 || !v6.SameHost(s.Address))) __builtin_trap();
        if (HostPortText(text, 9200).front() != '[') __builtin_trap();
        break;
    }
    case TServerAddress::TKind::Name:
        // A name holds none of the characters of an IPv6 address text, and is no dotted address.
        if (text.find_first_of(":[]") != std::string::npos || ours4 || s.Host != text) __builtin_trap();
        break;
    }
    if (BareServer(text).size() > text.size()) __builtin_trap();
    return 0;
}

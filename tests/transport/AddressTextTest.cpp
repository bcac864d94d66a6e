// What a server text is, the text of an address, and host and port written together.
#include "WsockcAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

using namespace orvel;

namespace {

using TKind = TServerAddress::TKind;

// Turns a kind into a word, so a failed comparison prints "IPv6" and not a bare number.
const char* KindName(TKind k) {
    switch (k) {
    case TKind::Name: return "name";
    case TKind::IPv4: return "IPv4";
    case TKind::IPv6: return "IPv6";
    case TKind::Invalid: return "invalid";
    }
    // Reached only for a value outside the enumeration. The switch has no default, so compilers
    // that check for it can warn when a new kind is not handled.
    return "?";
}

} // namespace

// Each text must be put into the right kind, and a valid one split into host and zone. For
// "[fe80::1%2]" the brackets go, the host is "fe80::1" and the zone is "2".
TEST(AddressText, ServerTextsAreNamesAddressesOrInvalid) {
    struct Case {
        const char* what;
        const char* text;
        TKind kind;
        // Left empty in the invalid rows, where neither host nor zone is compared.
        const char* host;  // the host to look up or the address without brackets and zone
        const char* zone;
    } cases[] = {
        {"a name", "orvel.example.org", TKind::Name, "orvel.example.org", ""},
        {"a dotted address", "10.1.2.3", TKind::IPv4, "10.1.2.3", ""},
        {"a short IPv4 form is the system's to read", "10.1", TKind::Name, "10.1", ""},
        {"IPv6 loopback, bare", "::1", TKind::IPv6, "::1", ""},
        {"IPv6 loopback, in brackets", "[::1]", TKind::IPv6, "::1", ""},
        {"a full IPv6 address", "fd00:0:0:0:0:0:0:17", TKind::IPv6, "fd00:0:0:0:0:0:0:17", ""},
        {"an IPv4-mapped address", "::ffff:10.1.2.3", TKind::IPv6, "::ffff:10.1.2.3", ""},
        {"a zone by name", "fe80::1%eth0", TKind::IPv6, "fe80::1", "eth0"},
        {"a zone by number in brackets", "[fe80::1%2]", TKind::IPv6, "fe80::1", "2"},
        {"a hex digit out of range", "::g", TKind::Invalid, "", ""},
        {"an unclosed bracket", "[::1", TKind::Invalid, "", ""},
        {"a closing bracket alone", "::1]", TKind::Invalid, "", ""},
        {"a port inside the address", "[::1]:9200", TKind::Invalid, "", ""},
        {"two gaps", "1::2::3", TKind::Invalid, "", ""},
        {"nine groups", "1:2:3:4:5:6:7:8:9", TKind::Invalid, "", ""},
        {"seven groups without a gap", "1:2:3:4:5:6:7", TKind::Invalid, "", ""},
        {"a group of five digits", "12345::1", TKind::Invalid, "", ""},
        {"a single colon at the end", "1:2:3:4:5:6:7:", TKind::Invalid, "", ""},
        {"empty brackets", "[]", TKind::Invalid, "", ""},
        {"an empty zone", "fe80::1%", TKind::Invalid, "", ""},
        {"a zone with a space", "fe80::1%et h0", TKind::Invalid, "", ""},
        {"a name with a colon", "orvel:9200", TKind::Invalid, "", ""},
        {"a dotted end out of range", "::ffff:1.2.3.256", TKind::Invalid, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TServerAddress a = ParseServerAddress(c.text);
        EXPECT_STREQ(KindName(a.Kind), KindName(c.kind)) << c.text;
        if (c.kind == TKind::Invalid) {
            // Searching backwards from position 0 can match only at the start, so this tests a
            // prefix. The message must quote the text as it was given and may go on with more
            // detail.
            EXPECT_EQ(a.Why.rfind("\"" + std::string(c.text) + "\" is not a valid address", 0), 0u) << a.Why;
            continue;
        }
        EXPECT_EQ(a.Host, c.host);
        EXPECT_EQ(a.Zone, c.zone);
    }
    // One character over the limit. A row of letters would otherwise pass as a name, so the length
    // alone makes it invalid.
    EXPECT_EQ(ParseServerAddress(std::string(kMaxServerText + 1, 'a')).Kind, TKind::Invalid);
}

// The short form of RFC 5952, and every form read back to the same bytes as the system's reader
// reads it.
TEST(AddressText, IPv6TextIsTheShortForm) {
    struct Case {
        const char* what;
        const char* text;
        const char* shortForm;
    } cases[] = {
        {"loopback", "0:0:0:0:0:0:0:1", "::1"},
        {"unspecified", "::", "::"},
        {"upper case and leading zeros", "FD00:0000:0000:0000:0000:0000:0000:0017", "fd00::17"},
        {"the longest run of zeros", "1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"the first of equal runs", "1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
        {"a single zero group stays", "1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {"zeros at the end", "fe80:1::", "fe80:1::"},
        {"IPv4-mapped", "::FFFF:0A01:0203", "::ffff:10.1.2.3"},
        {"a dotted end elsewhere", "64:ff9b::10.1.2.3", "64:ff9b::a01:203"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNetAddress a;
        // Asserted, because the checks below use the parsed bytes.
        ASSERT_TRUE(ParseIPv6(c.text, a));
        EXPECT_EQ(a.Text(), c.shortForm);
        unsigned char system[16];
        ASSERT_EQ(::inet_pton(AF_INET6, c.text, system), 1);
        // The system's reader is an independent reference: a mistake shared by our parser and our
        // text would pass the round trip below but not this.
        EXPECT_EQ(std::memcmp(system, a.Bytes.data(), 16), 0);
        TNetAddress again;
        // The short text must lead back to the same address, so shortening loses nothing.
        ASSERT_TRUE(ParseIPv6(a.Text(), again));
        EXPECT_TRUE(again.SameHost(a));
    }
}

TEST(AddressText, SameHostComparesAddressesOfOneFamily) {
    TNetAddress v4, mapped, v6, other;
    ASSERT_TRUE(ParseIPv4("127.0.0.1", v4));
    ASSERT_TRUE(ParseIPv6("::ffff:127.0.0.1", mapped));
    ASSERT_TRUE(ParseIPv6("::1", v6));
    ASSERT_TRUE(ParseIPv4("127.0.0.2", other));
    EXPECT_TRUE(v4.SameHost(mapped));  // a dual-stack listener sees IPv4 peers so
    EXPECT_TRUE(mapped.SameHost(v4));
    EXPECT_FALSE(v4.SameHost(v6));
    EXPECT_FALSE(v4.SameHost(other));
    // An address that was never set matches nothing, not even another unset one.
    EXPECT_FALSE(TNetAddress{}.SameHost(TNetAddress{}));
    // The mapped form gives back the plain IPv4 address inside it.
    EXPECT_EQ(mapped.Unmapped().Text(), "127.0.0.1");
}

// Three texts are made from one server text. The first two keep the spelling as given, while the
// certificate name is the parsed address in its short form.
TEST(AddressText, HostAndPortAndTheCertificateName) {
    struct Case {
        const char* what;
        const char* server;
        // An IPv6 address needs brackets here, or its last group could not be told from the port.
        // They are added to "fd00::17" and not doubled for "[fd00::17]".
        const char* hostPort;
        const char* bare;
        // The zone is dropped, since it names an interface of this machine: "fe80::1%eth0" gives
        // "fe80::1". Capitals and needless zeros go too, so "FD00:0::17" gives "fd00::17". Text
        // that does not parse, such as "[::1", is passed through unchanged.
        const char* certificateName;
    } cases[] = {
        {"a name", "orvel.example.org", "orvel.example.org:9200", "orvel.example.org", "orvel.example.org"},
        {"an IPv4 address", "10.1.2.3", "10.1.2.3:9200", "10.1.2.3", "10.1.2.3"},
        {"an IPv6 address", "fd00::17", "[fd00::17]:9200", "fd00::17", "fd00::17"},
        {"an IPv6 address in brackets", "[fd00::17]", "[fd00::17]:9200", "fd00::17", "fd00::17"},
        {"an IPv6 address in capitals, not shortest", "FD00:0::17", "[FD00:0::17]:9200", "FD00:0::17", "fd00::17"},
        {"a link-local address with its interface", "fe80::1%eth0", "[fe80::1%eth0]:9200", "fe80::1%eth0", "fe80::1"},
        {"an open bracket: as written", "[::1", "[::1:9200", "[::1", "[::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HostPortText(c.server, 9200), c.hostPort);
        EXPECT_EQ(BareServer(c.server), c.bare);
        EXPECT_EQ(CertificateName(c.server), c.certificateName);
    }
}

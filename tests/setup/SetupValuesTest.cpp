// The installer's reading of the site's properties (packaging/windows/SetupValues): what each
// property writes, and the SERVERS entries that stop the installation, named.
#include "SettingsTable.h"
#include "SetupValues.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Each case runs SiteValues once and compares the whole list, so the order counts too: first the
// settings, then one record under kSetupKey for each property that was given. A record keeps the
// property's text untouched. From " m1,9200 ;; ;" the only setting is "m1,9200", while the record
// still holds the blanks and the spare semicolons.
TEST(SetupValues, EachGivenPropertyWritesItsSettingAndTheRecord) {
    // A server entry is stored as the name of a value with empty data under this key, which is why
    // the expected rows carry the address in the second field and "" in the third.
    const std::string servers = Settings::MachineServers.Key;
    struct Case {
        const char* what;
        TSiteProperties properties;
        std::vector<TSiteValue> values;
    } cases[] = {
        {"nothing given", {}, {}},
        {"two servers, in order",
         {"m2.example.org,9200;m1.example.org,9300", "", "", ""},
         {{servers, "m2.example.org,9200", ""},
          {servers, "m1.example.org,9300", ""},
          {kSetupKey, "Servers", "m2.example.org,9200;m1.example.org,9300"}}},
        {"blanks and empty entries left out", {" m1,9200 ;; ;", "", "", ""},
         {{servers, "m1,9200", ""}, {kSetupKey, "Servers", " m1,9200 ;; ;"}}},
        {"TLS, its CA file and the site",
         {"", "required", "C:\\Site\\ca.pem", "https://jovr.site.example"},
         {{Settings::TLS.Key, Settings::TLS.Name, "required"},
          {Settings::TLSCAFile.Key, Settings::TLSCAFile.Name, "C:\\Site\\ca.pem"},
          {Settings::SiteBase.Key, Settings::SiteBase.Name, "https://jovr.site.example"},
          {kSetupKey, "TLS", "required"},
          {kSetupKey, "TLSCAFile", "C:\\Site\\ca.pem"},
          {kSetupKey, "SiteBase", "https://jovr.site.example"}}},
        {"an address beyond ASCII", {"kaf\xc3\xa9.invalid,9200", "", "", ""},
         {{servers, "kaf\xc3\xa9.invalid,9200", ""}, {kSetupKey, "Servers", "kaf\xc3\xa9.invalid,9200"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TSiteValue> values;
        std::string why;
        ASSERT_TRUE(SiteValues(c.properties, values, why)) << why;
        EXPECT_EQ(values, c.values);
    }
}

// Every case holds exactly one bad entry, and the message must quote that one. In "no port" the
// good m1.example.org,9200 comes first, yet only m2.example.org is named.
TEST(SetupValues, AServersEntryThatIsNotAddressCommaPortIsNamedAndNothingIsWritten) {
    struct Case {
        const char* what;
        const char* servers;
        const char* named;
    } cases[] = {
        {"no port", "m1.example.org,9200;m2.example.org", "m2.example.org"},
        {"a colon for the comma", "m1.example.org:9200", "m1.example.org:9200"},
        {"port 0", "m1,0", "m1,0"},
        {"port above 65535", "m1,65536", "m1,65536"},
        {"a port far too long", "m1,99999999999999999999", "m1,99999999999999999999"},
        {"a port with a sign", "m1,+9200", "m1,+9200"},
        {"no address", ",9200", ",9200"},
        {"a blank in the address", "m 1,9200", "m 1,9200"},
        {"two commas", "m1,9200,1", "m1,9200,1"},
        {"a control character", "m1\t\x01,9200", "m1\t\x01,9200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list starts with a leftover row, so the check for an empty list proves that a
        // failure clears it and doesn't just add nothing.
        std::vector<TSiteValue> values{{"left", "over", ""}};
        std::string why;
        // TLS is given a value that would be accepted on its own, so an empty list also shows that
        // one bad server entry holds back the other properties.
        EXPECT_FALSE(SiteValues({c.servers, "required", "", ""}, values, why));
        EXPECT_TRUE(values.empty());
        EXPECT_EQ(why, std::string("the SERVERS entry \"") + c.named +
                           "\" is not address,port with a port from 1 to 65535 (entries are separated by \";\")");
    }
}

// Windows Installer expands brackets and braces in formatted columns, so each is escaped as [\x].
// A number sign at the start of a registry value marks a number there and is doubled to stay text:
// "#1" becomes "##1", but "a#1" stays as it is.
TEST(SetupValues, TextIsWrittenAsGivenThroughTheInstallersFormattedColumns) {
    struct Case {
        const char* what;
        const char* text;
        const char* formatted;
    } cases[] = {
        {"plain", "C:\\Site\\ca.pem", "C:\\Site\\ca.pem"},
        {"a property reference", "[ProgramFilesFolder]x", "[\\[]ProgramFilesFolder[\\]]x"},
        {"braces", "{x}", "[\\{]x[\\}]"},
        {"a leading number sign", "#1", "##1"},
        {"a number sign inside", "a#1", "a#1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FormattedLiteral(c.text), c.formatted);
    }
}

} // namespace

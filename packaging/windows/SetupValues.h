// The site's values that the installer takes from msiexec's command line (SERVERS, TLS,
// TLSCAFILE, SITEBASE), as the registry values of the machine that the programs read, each
// named by its entry of the settings table. A property that is not given writes nothing, so a
// value the site set by other means stays. The installer keeps the properties it was given
// under Software\Orvel\Setup: an upgrade or a repair without them writes the same values again,
// and an uninstall removes exactly those values.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// The properties as msiexec hands them over (empty: not given).
struct TSiteProperties {
    std::string Servers;   // "address,port" entries separated by ";"
    std::string Tls;
    std::string TlsCaFile;
    std::string SiteBase;
};

// One value of HKEY_LOCAL_MACHINE.
struct TSiteValue {
    std::string Key;
    std::string Name;
    std::string Data;
    bool operator==(const TSiteValue&) const = default;
};

inline constexpr const char* kSetupKey = "Software\\Orvel\\Setup";

// The entries of SERVERS, in order: blanks around an entry and empty entries are left out. An
// entry is an address (no blank, no control character, no "," or ";") and a port from 1 to 65535
// after one ",". False and why, naming the first entry that is not, when there is one (then
// entries is empty).
bool ParseServersProperty(std::string_view text, std::vector<std::string>& entries, std::string& why);

// Every value the properties write, in order: the server list's entries, TLS, TLSCAFile,
// SiteBase, then the record of the properties under kSetupKey. False and why when SERVERS holds
// an entry that is not address,port.
bool SiteValues(const TSiteProperties& properties, std::vector<TSiteValue>& values, std::string& why);

// The properties of the record that SiteValues writes: name (as msiexec spells the property)
// and the record's value name, in one table.
struct TSetupRecordName {
    const char* Property;
    const char* Name;
    std::string TSiteProperties::*Field;
};
extern const TSetupRecordName kSetupRecord[4];

// text as the Windows Installer writes it from a formatted column: the characters that the
// installer reads as property references or escapes ("[", "]", "{", "}") and a leading "#" are
// escaped, so the text is written as given.
std::string FormattedLiteral(std::string_view text);

}  // namespace orvel

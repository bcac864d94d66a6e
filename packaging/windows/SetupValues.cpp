/*
 * Turns the site's installer properties into the list of registry values to write. SiteValues
 * first has ParseServersProperty check the server list and gives no values when that fails;
 * otherwise it adds the servers, the single settings and then the record. The kSetupRecord table
 * ties each property to its recorded name and field, both here and in the custom action that fills
 * the fields.
 */
#include "SetupValues.h"

#include "PortNumber.h"
#include "SettingsTable.h"

#include <algorithm>

namespace orvel {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsAddress(std::string_view address) {
    if (address.empty()) return false;
    for (const char c : address) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f || c == ',' || c == ';') return false;
    }
    return true;
}

}  // namespace

const TSetupRecordName kSetupRecord[4] = {
    {"SERVERS", "Servers", &TSiteProperties::Servers},
    {"TLS", "TLS", &TSiteProperties::Tls},
    {"TLSCAFILE", "TLSCAFile", &TSiteProperties::TlsCaFile},
    {"SITEBASE", "SiteBase", &TSiteProperties::SiteBase},
};

bool ParseServersProperty(std::string_view text, std::vector<std::string>& entries, std::string& why) {
    entries.clear();
    // For the last entry find gives npos, which min turns into the text's end; at then becomes
    // size + 1 and the loop stops. "a,1;;b,2" gives "a,1", an empty piece that is skipped, and
    // "b,2".
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find(';', at), text.size());
        const std::string_view entry = Trimmed(text.substr(at, end - at));
        at = end + 1;
        if (entry.empty()) continue;
        const size_t comma = entry.find(',');
        if (comma == std::string_view::npos || !IsAddress(entry.substr(0, comma)) ||
            !IsPortNumber(entry.substr(comma + 1))) {
            entries.clear();
            why = "the SERVERS entry \"" + std::string(entry) +
                  "\" is not address,port with a port from 1 to 65535 (entries are separated by \";\")";
            return false;
        }
        entries.emplace_back(entry);
    }
    return true;
}

bool SiteValues(const TSiteProperties& p, std::vector<TSiteValue>& values, std::string& why) {
    values.clear();
    std::vector<std::string> servers;
    if (!ParseServersProperty(p.Servers, servers, why)) return false;
    // The entry itself is the value's name and its data stays empty.
    for (std::string& entry : servers) values.push_back({kServersKey, std::move(entry), ""});
    const struct {
        const TSetting& setting;
        const std::string& value;
    } single[] = {{Settings::TLS, p.Tls}, {Settings::TLSCAFile, p.TlsCaFile}, {Settings::SiteBase, p.SiteBase}};
    for (const auto& s : single)
        if (!s.value.empty()) values.push_back({s.setting.Key, s.setting.Name, s.value});
    // The record keeps SERVERS as one text exactly as given, blanks included, so a later run can
    // parse it again.
    for (const TSetupRecordName& r : kSetupRecord)
        if (!(p.*r.Field).empty()) values.push_back({kSetupKey, r.Name, p.*r.Field});
    return true;
}

std::string FormattedLiteral(std::string_view text) {
    std::string out;
    // Two number signs at the start are read as one and the rest as text.
    if (!text.empty() && text.front() == '#') out += '#';
    for (const char c : text) {
        // Each of the four becomes a bracketed escape of its own: "[a]" turns into "[\[]a[\]]".
        if (c == '[' || c == ']' || c == '{' || c == '}') {
            out += "[\\";
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace orvel

// Every setting of the system, named once: its root, key, value name, default and how it is
// read. Every reader names its setting here (Settings::Server, Settings::Browser1, ...); the
// README's settings table and packaging/machine.ini.example list exactly these values.
#pragma once
#include "Pzkut1.h"

#include <span>
#include <string>
#include <vector>

namespace orvel {

// How a value is read.
enum class TSettingKind {
    Text,    // as written
    Number,  // a decimal whole number
    Choice,  // one of a few words
    Path,    // names a file, a folder or a program: turned into a file name with the system's encoding
    List,    // the key's value names are the entries (Name is empty; the values' data is never read)
};

struct TSetting {
    TRegRoot Root;
    const char* Key;
    const char* Name;
    const char* Default;  // "" when there is none
    TSettingKind Kind;
    // Read through ReadRegDataDefault: a missing or empty value is written with Default.
    bool WritesDefault = false;
};

inline constexpr const char* kBrokerKey = "Software\\Orvel\\Broker";
inline constexpr const char* kServersKey = "Software\\Orvel\\Broker\\Servers";
inline constexpr const char* kSignonKey = "Software\\Orvel\\Signon";
inline constexpr const char* kJOVR3Key = "Software\\Orvel\\JOVR3";
inline constexpr const char* kAppearanceKey = "Control Panel\\Appearance";

namespace Settings {
using K = TSettingKind;
// The broker (machine). Their defaults are not written: the machine's file is the
// administrator's, and a program run by a user leaves it as it was written.
inline constexpr TSetting Server{HKLM, kBrokerKey, "Server", "localhost", K::Text};
inline constexpr TSetting ListenerPort{HKLM, kBrokerKey, "ListenerPort", "9200", K::Number};
inline constexpr TSetting ClearParameters{HKLM, kBrokerKey, "ClearParameters", "1", K::Number};
inline constexpr TSetting ClearResults{HKLM, kBrokerKey, "ClearResults", "1", K::Number};
inline constexpr TSetting BrokerDr{HKLM, kBrokerKey, "BrokerDr", "", K::Path};
inline constexpr TSetting ClientAgent{HKLM, kBrokerKey, "ClientAgent", "Quormet.Exe", K::Path};
inline constexpr TSetting CipherPadFile{HKLM, kBrokerKey, "CipherPadFile", "", K::Path};
inline constexpr TSetting MaxReplySize{HKLM, kBrokerKey, "MaxReplySize", "1073741824", K::Number};
inline constexpr TSetting TLS{HKLM, kBrokerKey, "TLS", "off", K::Choice};
inline constexpr TSetting TLSCAFile{HKLM, kBrokerKey, "TLSCAFile", "", K::Path};
// "on": the window programs and orvel-rpc may leave core dumps (for debugging); otherwise not.
inline constexpr TSetting CoreDumps{HKLM, kBrokerKey, "CoreDumps", "off", K::Choice};
// The server lists: entries "address,port"; the machine's default entry is written when both are empty.
inline constexpr TSetting MachineServers{HKLM, kServersKey, "", "localhost,9200", K::List};
inline constexpr TSetting UserServers{HKCU, kServersKey, "", "", K::List};
// The sign-on window (current user).
inline constexpr TSetting SignonPos{HKCU, kSignonKey, "SignonPos", "", K::Text, true};
inline constexpr TSetting SignonSiz{HKCU, kSignonKey, "SignonSiz", "", K::Text, true};
inline constexpr TSetting IntroBackClr{HKCU, kSignonKey, "IntroBackClr", "", K::Text, true};
inline constexpr TSetting IntroTextClr{HKCU, kSignonKey, "IntroTextClr", "", K::Text, true};
inline constexpr TSetting IntroTextFont{HKCU, kSignonKey, "IntroTextFont", "", K::Text, true};
inline constexpr TSetting IntroTextStyle{HKCU, kSignonKey, "IntroTextStyle", "", K::Text, true};
// The display scheme of the desktop (current user, read only): "LARGE" in it enlarges the sign-on text.
inline constexpr TSetting AppearanceCurrent{HKCU, kAppearanceKey, "Current", "", K::Text, true};
// The hand-off of both programs (machine).
inline constexpr TSetting SiteBase{HKLM, kJOVR3Key, "SiteBase", "https://jovr.tavrik.example", K::Text};
#ifdef _WIN32
inline constexpr TSetting Browser1{HKLM, kJOVR3Key, "Browser1", "C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE",
                                   K::Path};
inline constexpr TSetting Browser2{HKLM, kJOVR3Key, "Browser2",
                                   "C:\\Program Files\\PLUS!\\Microsoft Internet\\IEXPLORE.EXE", K::Path};
#else
inline constexpr TSetting Browser1{HKLM, kJOVR3Key, "Browser1", "xdg-open", K::Path};
inline constexpr TSetting Browser2{HKLM, kJOVR3Key, "Browser2", "sensible-browser", K::Path};
#endif
// The built-in scrambling alphabets agreed with the ordering site.
inline constexpr TSetting ScrambleAlphabets{HKLM, kJOVR3Key, "ScrambleAlphabets",
                                            "lenwbctdmk;bsgzcpuvhw;tpbudhxnzv;btekpxydwj;xfduwgmzck;"
                                            "bvgrtplqsf;khfycuzsrq;lqkvcdspfn;lerpbctzsm;mvruqcwjxz",
                                            K::Text};
}  // namespace Settings

// Every setting above, in this order.
std::span<const TSetting* const> SettingsTable();

// The value of a setting: when it is missing or empty, its default (written first when the
// setting WritesDefault). Text is UTF-8.
std::string ReadSetting(const TSetting& setting);
// A Path setting's value (or default) as a file name in the file system's encoding (UTF-8 on
// Windows); empty stays empty.
std::string ReadSettingFileName(const TSetting& setting);
void WriteSetting(const TSetting& setting, const std::string& value);
void DeleteSetting(const TSetting& setting);
// Adds entry to a List setting (a value name with empty data).
void AddSettingEntry(const TSetting& list, const std::string& entry);
// A List setting's entries, in the order the settings hold them.
std::vector<std::string> ReadSettingNames(const TSetting& setting);

// The name a person reads: "Software\Orvel\Broker\Server".
std::string SettingFullName(const TSetting& setting);

}  // namespace orvel

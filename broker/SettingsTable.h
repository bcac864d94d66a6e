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
};

inline constexpr const char* kBrokerKey = "Software\\Orvel\\Broker";
inline constexpr const char* kServersKey = "Software\\Orvel\\Broker\\Servers";
inline constexpr const char* kSignonKey = "Software\\Orvel\\Signon";
inline constexpr const char* kJOVR3Key = "Software\\Orvel\\JOVR3";
inline constexpr const char* kAppearanceKey = "Control Panel\\Appearance";

// The browsers tried by default: the paths the system names on Windows, the desktop's openers elsewhere.
#ifdef _WIN32
inline constexpr const char* kBrowser1Default = "C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE";
inline constexpr const char* kBrowser2Default = "C:\\Program Files\\PLUS!\\Microsoft Internet\\IEXPLORE.EXE";
#else
inline constexpr const char* kBrowser1Default = "xdg-open";
inline constexpr const char* kBrowser2Default = "sensible-browser";
#endif

// Every setting, one line each, in the order of SettingsTable():
//     X(constant, root, key, value name, default, kind)
// Adding a setting is adding its line: the constant Settings::<constant> and its entry in
// SettingsTable() (which the README's table and the example file are held to) are made from it.
#define ORVEL_SETTINGS(X)                                                                            \
    /* The broker (machine). Their defaults are not written: the machine's file is the             \
       administrator's, and a program run by a user leaves it as it was written. */                \
    X(Server, HKLM, kBrokerKey, "Server", "localhost", Text)                                         \
    X(ListenerPort, HKLM, kBrokerKey, "ListenerPort", "9200", Number)                                \
    X(ClearParameters, HKLM, kBrokerKey, "ClearParameters", "1", Number)                             \
    X(ClearResults, HKLM, kBrokerKey, "ClearResults", "1", Number)                                   \
    X(BrokerDr, HKLM, kBrokerKey, "BrokerDr", "", Path)                                              \
    X(ClientAgent, HKLM, kBrokerKey, "ClientAgent", "Quormet.Exe", Path)                             \
    X(CipherPadFile, HKLM, kBrokerKey, "CipherPadFile", "", Path)                                    \
    X(MaxReplySize, HKLM, kBrokerKey, "MaxReplySize", "1073741824", Number)                          \
    X(TLS, HKLM, kBrokerKey, "TLS", "off", Choice)                                                   \
    X(TLSCAFile, HKLM, kBrokerKey, "TLSCAFile", "", Path)                                            \
    /* "on": the window programs and orvel-rpc may leave core dumps (for debugging); otherwise not. */ \
    X(CoreDumps, HKLM, kBrokerKey, "CoreDumps", "off", Choice)                                       \
    /* The server lists: entries "address,port"; the machine's default entry is written when both  \
       are empty. */                                                                               \
    X(MachineServers, HKLM, kServersKey, "", "localhost,9200", List)                                 \
    X(UserServers, HKCU, kServersKey, "", "", List)                                                  \
    /* The sign-on window (current user): stored when the window or its settings change them,      \
       never written with their defaults (the user's file holds only what the user set). */        \
    X(SignonPos, HKCU, kSignonKey, "SignonPos", "", Text)                                            \
    X(SignonSiz, HKCU, kSignonKey, "SignonSiz", "", Text)                                            \
    X(IntroBackClr, HKCU, kSignonKey, "IntroBackClr", "", Text)                                      \
    X(IntroTextClr, HKCU, kSignonKey, "IntroTextClr", "", Text)                                      \
    X(IntroTextFont, HKCU, kSignonKey, "IntroTextFont", "", Text)                                    \
    X(IntroTextStyle, HKCU, kSignonKey, "IntroTextStyle", "", Text)                                  \
    /* The display scheme of the desktop (current user, read only): "LARGE" in it enlarges the     \
       sign-on text. */                                                                            \
    X(AppearanceCurrent, HKCU, kAppearanceKey, "Current", "", Text)                                  \
    /* The hand-off of both programs (machine). */                                                 \
    X(SiteBase, HKLM, kJOVR3Key, "SiteBase", "https://jovr.tavrik.example", Text)                    \
    X(Browser1, HKLM, kJOVR3Key, "Browser1", kBrowser1Default, Path)                                 \
    X(Browser2, HKLM, kJOVR3Key, "Browser2", kBrowser2Default, Path)                                 \
    /* The built-in scrambling alphabets agreed with the ordering site. */                         \
    X(ScrambleAlphabets, HKLM, kJOVR3Key, "ScrambleAlphabets",                                       \
      "lenwbctdmk;bsgzcpuvhw;tpbudhxnzv;btekpxydwj;xfduwgmzck;"                                      \
      "bvgrtplqsf;khfycuzsrq;lqkvcdspfn;lerpbctzsm;mvruqcwjxz",                                      \
      Text)

namespace Settings {
#define ORVEL_SETTING_CONSTANT(constant, root, key, name, byDefault, kind) \
    inline constexpr TSetting constant{root, key, name, byDefault, TSettingKind::kind};
ORVEL_SETTINGS(ORVEL_SETTING_CONSTANT)
#undef ORVEL_SETTING_CONSTANT
}  // namespace Settings

// Every setting of ORVEL_SETTINGS, in its order.
std::span<const TSetting* const> SettingsTable();

// The value of a setting: when it is missing or empty, its default; nothing is written. Text is UTF-8.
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

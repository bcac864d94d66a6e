// The registry helpers. Every setting of the system is read and written through them.
// On Windows they use the registry (Pzkut1Registry.cpp: text values only, a value of another kind
// is read as missing and never written over); elsewhere each root is one INI file:
//   local machine: $ORVEL_SETTINGS_DIR/machine.ini (default folder /etc/orvel)
//   current user:  $ORVEL_SETTINGS_DIR/user.ini    (default folder $XDG_CONFIG_HOME/orvel, else ~/.config/orvel)
// A key path "Software\Orvel\Broker" with the value name "Server" is the line Server=... in the
// section [Software\Orvel\Broker]; key and value names are matched in any case. Each file is read
// once per change into a snapshot that every reader of the process shares, and written through a
// new file renamed into its place, under a lock file, never through a symbolic link; a file or
// folder that other users may write is reported once and neither read nor written.
// Keys, names and values are Unicode text in UTF-8.
#pragma once
#include <string>
#include <vector>

namespace orvel {

// The two roots (the registry's HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, whose names are
// macros of the Windows headers).
enum class TRegRoot { LocalMachine, CurrentUser };
constexpr TRegRoot HKLM = TRegRoot::LocalMachine;
constexpr TRegRoot HKCU = TRegRoot::CurrentUser;

// The text value Name of Key, or empty text when the key or the value is missing.
std::string ReadRegData(TRegRoot root, const std::string& key, const std::string& name);
// Writes Value as the text value Name, creating Key when it is missing; does nothing when the
// settings cannot be written.
void WriteRegData(TRegRoot root, const std::string& key, const std::string& name, const std::string& value);
// Deletes the value Name, creating Key when it is missing; does nothing when the settings cannot
// be written.
void DeleteRegData(TRegRoot root, const std::string& key, const std::string& name);
// ReadRegData; an empty or missing value is written with Default, and Default is returned.
std::string ReadRegDataDefault(TRegRoot root, const std::string& key, const std::string& name,
                               const std::string& defaultValue);
// Empties names, then fills it with the names of Key's values, in the order the store lists them
// (the file's order; on Windows the registry's, as RegEnumValueW gives them).
void ReadRegValueNames(TRegRoot root, const std::string& key, std::vector<std::string>& names);
// strTrue when condition holds, else strFalse.
inline std::string Iff(bool condition, const std::string& strTrue, const std::string& strFalse) {
    return condition ? strTrue : strFalse;
}

// The file that holds a root's settings (not on Windows), in the file system's encoding.
std::string SettingsFilePath(TRegRoot root);
// How often this process has read the root's settings file (not on Windows: 0).
unsigned long SettingsFileReads(TRegRoot root);
// True when Name (UTF-8) can be stored as a value name of Key and read back unchanged.
bool IsValidRegValueName(const std::string& name);

}  // namespace orvel

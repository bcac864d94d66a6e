#include "SettingsTable.h"

#include <QFile>
#include <QString>

namespace orvel {

std::span<const TSetting* const> SettingsTable() {
#define ORVEL_SETTING_ADDRESS(constant, ...) &Settings::constant,
    static constexpr const TSetting* all[] = {ORVEL_SETTINGS(ORVEL_SETTING_ADDRESS)};
#undef ORVEL_SETTING_ADDRESS
    return all;
}

std::string ReadSetting(const TSetting& setting) {
    std::string value = ReadRegData(setting.Root, setting.Key, setting.Name);
    return value.empty() ? std::string(setting.Default) : value;
}

std::string ReadSettingFileName(const TSetting& setting) {
    const std::string value = ReadSetting(setting);
#ifdef _WIN32
    return value;  // Windows' file names are Unicode: UTF-8 here, UTF-16 at the Windows API
#else
    return QFile::encodeName(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))).toStdString();
#endif
}

void WriteSetting(const TSetting& setting, const std::string& value) {
    WriteRegData(setting.Root, setting.Key, setting.Name, value);
}

void DeleteSetting(const TSetting& setting) { DeleteRegData(setting.Root, setting.Key, setting.Name); }

void AddSettingEntry(const TSetting& list, const std::string& entry) { WriteRegData(list.Root, list.Key, entry, ""); }

std::vector<std::string> ReadSettingNames(const TSetting& setting) {
    std::vector<std::string> names;
    ReadRegValueNames(setting.Root, setting.Key, names);
    return names;
}

std::string SettingFullName(const TSetting& setting) {
    std::string name = setting.Key;
    // A List setting has an empty Name, so its full name is the key alone, with no backslash at
    // the end.
    if (*setting.Name) name += std::string("\\") + setting.Name;
    return name;
}

}  // namespace orvel

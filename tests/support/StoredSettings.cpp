/*
 * Turns a table setting into raw registry calls; a list's entries are value names under its key.
 */
#include "StoredSettings.h"

std::string StoredSetting(const orvel::TSetting& setting) {
    return orvel::ReadRegData(setting.Root, setting.Key, setting.Name);
}

void DeleteSettingEntry(const orvel::TSetting& list, const std::string& entry) {
    orvel::DeleteRegData(list.Root, list.Key, entry);
}

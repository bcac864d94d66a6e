// What the settings hold, through the table's names, for the tests that check what a program
// wrote or left alone.
#pragma once
#include "SettingsTable.h"

#include <string>

// The setting's value as stored, "" when it is missing: never its default (ReadSetting gives that).
std::string StoredSetting(const orvel::TSetting& setting);
// Removes entry from a List setting (the counterpart of AddSettingEntry).
void DeleteSettingEntry(const orvel::TSetting& list, const std::string& entry);

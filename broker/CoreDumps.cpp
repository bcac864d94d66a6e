/*
 * Reduces one setting's text to a yes or no: trimmed and lowercased, it must be exactly "on", so
 * an empty value gives false.
 */
#include "CoreDumps.h"

#include "SettingsTable.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace orvel {

bool CoreDumpsAllowed() {
    std::string value = ReadSetting(Settings::CoreDumps);
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), space));
    // The reverse search's base() points just past the last nonblank character.
    value.erase(std::find_if_not(value.rbegin(), value.rend(), space).base(), value.end());
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return value == "on";
}

}  // namespace orvel

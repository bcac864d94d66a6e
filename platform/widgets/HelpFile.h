// Opening the application's help file from a Help button. The file name is kept as the system
// forms it (a folder, a backslash, the file); elsewhere than on Windows the backslashes are read
// as "/" when the file is looked for. The topic is not used by the viewer that opens the file.
#pragma once
#include <string>

namespace orvel {

// The local path that a help-file name stands for on this platform.
std::string HelpFilePath(const std::string& helpFile);
// Opens the help file with the desktop's viewer when it exists; false, after a message that
// says why, when the name is empty, the file is missing or no viewer opens it.
bool ShowHelpFile(const std::string& helpFile, int topic);

}  // namespace orvel
